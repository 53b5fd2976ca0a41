// What X answers the connector: the first byte picks the reader (profile, post list, failed API
// answer, token answer), the next two make the status, the rest is the body. A read never
// crashes; a profile and a post list convert whole; a failed answer is always Network (or the
// refusal of 401/403) with a message; a token answer always reads as a token set at any time
// without overflow, or as one of its two error kinds with a message.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "check.hpp"
#include "connectors/x/api.hpp"
#include "connectors/x/oauth.hpp"

namespace x = brindlecove::connectors::x;
using Kind = x::types::XErrorKind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const int status = 100 + (data[1] * 256 + data[2]) % 500;
    const std::string_view body(reinterpret_cast<const char*>(data + 3), size - 3);
    switch (data[0] % 4) {
        case 0:
            if (auto read = x::api::read_answer<x::api::UsersMeResponse>(status, body)) {
                const std::string id = read->data.id;
                FUZZ_CHECK(x::api::profile_from(std::move(read->data)).id == id);
            } else {
                FUZZ_CHECK(!read.error().message.empty());
            }
            break;
        case 1:
            if (auto read = x::api::read_answer<x::api::UserTweetsResponse>(status, body)) {
                for (auto& item : read->data) {
                    const std::string text = item.text;
                    FUZZ_CHECK(x::api::summary_from(std::move(item)).text == text);
                }
            }
            break;
        case 2: {
            const auto failure = x::api::parse_api_error(status, body);
            FUZZ_CHECK(failure.kind == Kind::Network && !failure.message.empty());
            break;
        }
        default:
            if (auto read = x::oauth::parse_token_response(status, body)) {
                for (const std::int64_t now : {std::int64_t{0}, std::int64_t{1'700'000'000},
                                               std::numeric_limits<std::int64_t>::max()})
                    (void)x::oauth::token_set_from_response(*read, "scope", std::nullopt, now);
            } else {
                FUZZ_CHECK(!read.error().message.empty());
                FUZZ_CHECK(read.error().kind == Kind::Network ||
                           read.error().kind == Kind::AuthorizationRequired);
            }
            break;
    }
    return 0;
}
