// The cookie text reader, which reads Set-Cookie values from the web view's store and from the
// secret store. A cookie that reads is written back in our attribute order and reads as the
// same cookie (its expiry aside, which only reads back inside the HTTP date's years); the
// attribute lookup never reaches into the name and value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "support/cookie_text.hpp"

namespace cookie = brindlecove::support::cookie;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (std::string_view name : {"Domain", "Expires", "Path"}) {
        if (auto value = cookie::attribute(text, name)) {
            FUZZ_CHECK(text.find(';') != std::string_view::npos);
            FUZZ_CHECK(value->empty() || value->data() > text.data() + text.find(';'));
        }
    }
    auto parsed = cookie::parse(text);
    if (!parsed)
        return 0;
    FUZZ_CHECK(!parsed->name.empty());
    FUZZ_CHECK(!parsed->partitioned || parsed->secure);
    auto again = cookie::parse(cookie::to_text(*parsed));
    FUZZ_CHECK(again.has_value());
    again->expires_unix = parsed->expires_unix;
    FUZZ_CHECK(*again == *parsed);
    return 0;
}
