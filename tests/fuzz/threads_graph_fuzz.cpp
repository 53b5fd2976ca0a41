// What Threads answers the connector: the first byte picks the reader (profile, thread list,
// code exchange, long-lived token, failed answer), the rest is the body. A read never crashes;
// a profile and a thread list convert whole; a long-lived token set is made at any time without
// overflow; a failed answer always reads as one of its three kinds with a message.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "connectors/threads/api.hpp"
#include "connectors/threads/oauth.hpp"

namespace json = brindlecove::support::json;
namespace threads = brindlecove::connectors::threads;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 3), size - 3);
    switch (data[0] % 5) {
        case 0:
            if (auto read = json::from_text<threads::api::ProfileResponse>(body)) {
                const std::string id = read->id;
                FUZZ_CHECK(threads::api::profile_from(std::move(*read)).threads_user_id == id);
            }
            break;
        case 1:
            if (auto read = json::from_text<threads::api::MediaListResponse>(body)) {
                for (auto& item : read->data) {
                    const std::string permalink = item.permalink;
                    FUZZ_CHECK(threads::api::summary_from(std::move(item)).permalink == permalink);
                }
            }
            break;
        case 2:
            (void)json::from_text<threads::oauth::ShortLivedTokenResponse>(body);
            break;
        case 3:
            if (auto read = json::from_text<threads::oauth::LongLivedTokenResponse>(body)) {
                for (const std::int64_t now : {std::int64_t{0}, std::int64_t{1'700'000'000},
                                               std::numeric_limits<std::int64_t>::max()})
                    (void)threads::oauth::token_set_from(*read, "threads_basic", now);
            }
            break;
        default: {
            const std::uint16_t status = static_cast<std::uint16_t>(data[1] * 4 + 100);
            std::optional<std::string> retry_after;
            if (data[2] % 2)
                retry_after.emplace(body.substr(0, std::min<std::size_t>(body.size(), 12)));
            const auto failure = threads::oauth::parse_threads_error(status, retry_after, body);
            FUZZ_CHECK(!failure.message.empty());
            using Kind = threads::types::ThreadsErrorKind;
            FUZZ_CHECK(failure.kind == Kind::Network || failure.kind == Kind::RateLimited ||
                       failure.kind == Kind::AuthorizationRequired);
            break;
        }
    }
    return 0;
}
