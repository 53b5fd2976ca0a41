/*
 * Words the rate-limit message, with the wait included only when Retry-After parses: "120" gives
 * "Retry after 120 seconds.", while an HTTP date falls back to the plain sentence, as a missing
 * value does.
 */
#include "connectors/framework/provider_http.hpp"

#include <fmt/format.h>

#include "connectors/framework/rate_limit.hpp"

namespace brindlecove::connectors::framework::provider_http {

std::string rate_limited_message(std::optional<std::string_view> retry_after) {
    if (retry_after) {
        if (auto secs = rate_limit::parse_retry_after_secs(*retry_after))
            return fmt::format(fmt::runtime(messages::kRateLimitedRetryAfter), *secs);
    }
    return std::string(messages::kRateLimited);
}

std::string rate_limited_message(const support::http::Response& response) {
    return rate_limited_message(response.retry_after_text());
}

}  // namespace brindlecove::connectors::framework::provider_http
