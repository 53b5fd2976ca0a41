/*
 * Trades a refresh token for a new access token through the shared token-endpoint exchange and
 * turns the answer into a complete token set. A failure keeps the exchange's message while its
 * kind is mapped to the connector's own.
 */
#include "connectors/youtube/oauth.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connectors/youtube/endpoints.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::youtube::oauth {

namespace http = support::http;
using types::YoutubeError;
using types::YoutubeErrorKind;

types::YoutubeError network_error(std::string_view context, const http::HttpError& error) {
    return {YoutubeErrorKind::Network, fmt::format("{}: {}", context, error.message)};
}

std::expected<types::TokenSet, YoutubeError> refresh_access_token(
    const config::YoutubeOAuthConfig& settings, std::string_view refresh_token,
    const http::ClientFactory& factory, const support::Clock& clock) {
    http::FormBody form{{{"client_id", settings.client_id},
                         {"refresh_token", std::string(refresh_token)},
                         {"grant_type", "refresh_token"}}};
    // Without a configured secret the field is left out altogether, not sent empty.
    if (settings.client_secret)
        form.fields.emplace_back("client_secret", *settings.client_secret);

    http::Request request;
    request.method = http::Method::Post;
    request.url = std::string(endpoints::kTokenEndpoint);
    request.body = std::move(form);
    auto answer = connectors::framework::token_endpoint::exchange(
        factory, request, {.provider = "Google", .revoked = types::messages::kGoogleGrantRevoked});
    if (!answer) {
        return std::unexpected(
            YoutubeError{connectors::framework::token_endpoint::connector_kind<YoutubeErrorKind>(
                             answer.error().kind),
                         std::move(answer.error().message)});
    }
    // A clock set before 1970 counts as 0, so the expiry is not reckoned from a negative time.
    const std::int64_t now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    types::TokenSet tokens;
    tokens.access_token = std::move(answer->access_token);
    // An answer may omit the refresh token; dropping the old one here would leave nothing to renew
    // with next time.
    tokens.refresh_token =
        answer->refresh_token ? std::move(*answer->refresh_token) : std::string(refresh_token);
    // With now 1000 and expires_in 3599 this gives 4539; the saturating sums keep a huge lifetime
    // from overflowing.
    tokens.expires_at =
        support::time::saturating_add(support::time::saturating_add(now, answer->expires_in), -60);
    tokens.scope =
        answer->scope ? std::move(*answer->scope) : std::string(endpoints::kDefaultScope);
    return tokens;
}

}  // namespace brindlecove::connectors::youtube::oauth
