// The strict JSON document reader with its nesting limit. The first byte chooses the limit; a
// document that is accepted never nests deeper than it, holds no NUL byte, and reads the same
// when written out and read again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "support/json.hpp"
#include "support/json_document.hpp"

namespace json = brindlecove::support::json;

namespace {

std::size_t depth_of(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_array() || value.is_object()) {
        for (const auto& item : value)
            deepest = std::max(deepest, depth_of(item));
        return deepest + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const json::ParseOptions options{.max_depth = static_cast<std::size_t>(data[0] % 40)};
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    auto document = json::Document::parse(text, options);
    auto parsed = json::parse_json(text, options);
    FUZZ_CHECK(document.has_value() == parsed.has_value());
    if (!parsed) {
        FUZZ_CHECK(!document.error().message.empty());
        return 0;
    }
    // No NUL byte is valid JSON, in a string or outside one.
    FUZZ_CHECK(text.find('\0') == std::string_view::npos);
    FUZZ_CHECK(depth_of(*parsed) <= options.max_depth);
    FUZZ_CHECK(document->root().to_json() == *parsed);
    (void)document->root().describe();

    auto again = json::parse_json(json::dump(*parsed), options);
    FUZZ_CHECK(again && *again == *parsed);
    return 0;
}
