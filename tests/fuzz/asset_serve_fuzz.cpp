// The custom scheme's request path against the embedded page: decoding, the fallbacks and the
// policy header. Every answer has a content type (typed by the request path, not by the
// fallback that was found), and only a configured policy gives a policy header.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "page/assets/serve.hpp"
#include "page/assets/table.hpp"

namespace assets = brindlecove::page::assets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    static const std::optional<std::string> policy =
        "default-src 'self'; script-src 'self'; style-src 'self'";
    const auto nonce = [] { return std::string("fuzznonce"); };

    for (const auto& configured : {policy, std::optional<std::string>()}) {
        auto response = assets::serve(assets::embedded(), path, configured, nonce);
        if (!response) {
            FUZZ_CHECK(!response.error().message.empty());
            continue;
        }
        FUZZ_CHECK(!response->content_type.empty());
        if (response->content_security_policy)
            FUZZ_CHECK(configured.has_value());
    }
    return 0;
}
