// How the X OAuth code reads token answers and makes token sets; kept apart from the exchanges,
// so that the answer readers build without the network and callback code.

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "connectors/framework/response_shape.hpp"
#include "connectors/x/oauth.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::x::oauth {

using types::XError;
using types::XErrorKind;

// Answers are read this many seconds before X's own expiry.
constexpr std::int64_t kExpiryMarginSecs = 60;

// Makes a client for one exchange and hands it to the caller. A failure here is Network, so it
// can't delete a stored set.
Result<support::http::Client> client(const support::http::ClientFactory& factory) {
    auto made = factory.client();
    if (!made)
        return std::unexpected(
            types::network(fmt::format("failed to build HTTP client: {}", made.error().message)));
    return std::move(*made);
}

XError unknown_shape_error(int status, std::string_view body) {
    return types::network(
        connectors::framework::unknown_shape_message(kTokenRequestFailed, status, body));
}

Result<TokenResponse> parse_token_response(int status, std::string_view body) {
    if (status >= 200 && status <= 299) {
        // A 2xx body that doesn't parse as a token answer is not yet given up: it falls through
        // and is read as an error body, so a 200 carrying invalid_grant still ends as
        // AuthorizationRequired.
        if (auto answer = support::json::from_text<TokenResponse>(body))
            return std::move(*answer);
    }
    auto error = support::json::from_text<TokenErrorBody>(body);
    // An error_uri alone is not enough to count as an error answer; such a body is reported as an
    // unknown shape.
    if (!error || (!error->error && !error->error_description))
        return std::unexpected(unknown_shape_error(status, body));
    // An absent `error` compares unequal, so a body with only a description passes on to the
    // message below.
    if (error->error == "invalid_grant") {
        return std::unexpected(XError{XErrorKind::AuthorizationRequired,
                                      std::string(types::messages::kTokenRejected)});
    }
    // The parts keep a fixed order and absent ones leave no gap: with no description, the text
    // goes from status to error to error_uri.
    std::vector<std::string> parts{fmt::format("status {}", support::http::status_text(status))};
    if (error->error)
        parts.push_back(fmt::format("error={}", *error->error));
    if (error->error_description)
        parts.push_back(fmt::format("error_description={}", *error->error_description));
    if (error->error_uri)
        parts.push_back(fmt::format("error_uri={}", *error->error_uri));
    return std::unexpected(
        types::network(fmt::format("{} ({})", kTokenRequestFailed, fmt::join(parts, ", "))));
}

types::XTokenSet token_set_from_response(TokenResponse answer, std::string_view fallback_scope,
                                         std::optional<std::string> fallback_refresh_token,
                                         std::int64_t now) {
    using support::time::saturating_add;
    using support::time::saturating_sub;
    // With now 1000 and expires_in 7200, expires_at is 8140. An expires_in of 30 gives 970,
    // already past, so the next read renews at once. The saturating steps keep a huge expires_in
    // from overflowing, which for signed integers is undefined behavior.
    return {.access_token = std::move(answer.access_token),
            .refresh_token = answer.refresh_token ? std::move(answer.refresh_token)
                                                  : std::move(fallback_refresh_token),
            .expires_at = saturating_sub(saturating_add(now, answer.expires_in), kExpiryMarginSecs),
            .scope = answer.scope ? std::move(*answer.scope) : std::string(fallback_scope)};
}

}  // namespace brindlecove::connectors::x::oauth
