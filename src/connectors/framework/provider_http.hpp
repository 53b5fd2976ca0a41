#pragma once

// What every provider connector says about a provider's HTTP answer in the same words: the
// rate-limit message of a 429, whose Retry-After counts only in whole seconds.

#include <optional>
#include <string>
#include <string_view>

#include "support/http.hpp"

namespace brindlecove::connectors::framework::provider_http {

namespace messages {
inline constexpr std::string_view kRateLimited = "Rate limited by the provider.";
// {}: the seconds of Retry-After.
inline constexpr std::string_view kRateLimitedRetryAfter =
    "Rate limited by the provider. Retry after {} seconds.";
}  // namespace messages

// "Rate limited by the provider. Retry after {} seconds." when `retry_after` reads as whole
// seconds, else "Rate limited by the provider.".
std::string rate_limited_message(std::optional<std::string_view> retry_after);

// The same for an answer, from its Retry-After value when that is visible ASCII.
std::string rate_limited_message(const support::http::Response& response);

// Whether the status refuses the access token (401, 403).
constexpr bool is_access_denied(int status) {
    return status == 401 || status == 403;
}

}  // namespace brindlecove::connectors::framework::provider_http
