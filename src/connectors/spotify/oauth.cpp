/*
 * Turns a stored refresh token into a fresh token set with one blocking form post, and maps HTTP
 * and token endpoint failures onto the connector's own error type. Control runs straight through:
 * check the secret, build the request, exchange it, then fill the set from the answer with
 * fallbacks. No state is kept between calls, so storing the result is up to the caller.
 */
#include "connectors/spotify/oauth.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/time.hpp"

namespace brindlecove::connectors::spotify::oauth {

namespace http = support::http;
using types::SpotifyError;
using types::SpotifyErrorKind;

namespace {

// A token counts as expired this long before Spotify's own expiry.
constexpr std::int64_t kExpiryMarginSecs = 60;

SpotifyError failure(SpotifyErrorKind kind, std::string message) {
    return {kind, std::move(message)};
}

}  // namespace

SpotifyError network_error(std::string_view context, const http::HttpError& error) {
    return failure(SpotifyErrorKind::Network, fmt::format("{}: {}", context, error.message));
}

std::expected<types::SpotifyTokenSet, SpotifyError> refresh_access_token(
    const config::SpotifyOAuthConfig& settings, std::string_view refresh_token,
    const http::ClientFactory& factory, const support::Clock& clock) {
    // Must come first: the Basic credentials below dereference the secret.
    if (!settings.client_secret) {
        return std::unexpected(failure(SpotifyErrorKind::ConfigMissing,
                                       std::string(types::messages::kNoClientSecret)));
    }
    http::Request request;
    request.method = http::Method::Post;
    request.url = std::string(kTokenEndpoint);
    request.basic = http::BasicAuth{settings.client_id, *settings.client_secret};
    request.body = http::FormBody{
        {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}}};
    auto answer = connectors::framework::token_endpoint::exchange(
        factory, request, {.provider = "Spotify", .revoked = types::messages::kGrantRevoked});
    if (!answer) {
        return std::unexpected(
            failure(connectors::framework::token_endpoint::connector_kind<SpotifyErrorKind>(
                        answer.error().kind),
                    std::move(answer.error().message)));
    }
    // A clock before 1970 counts as 0, which also keeps the subtraction below from underflowing.
    const std::int64_t now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    types::SpotifyTokenSet tokens;
    tokens.access_token = std::move(answer->access_token);
    // An answer may omit the refresh token; keeping the one sent leaves the new set renewable.
    tokens.refresh_token =
        answer->refresh_token ? std::move(*answer->refresh_token) : std::string(refresh_token);
    // With now at 1000000 and an expires_in of 3600 this gives 1003540, 60 seconds early.
    tokens.expires_at = support::time::saturating_add(now - kExpiryMarginSecs, answer->expires_in);
    tokens.scope = answer->scope ? std::move(*answer->scope) : settings.scopes;
    return tokens;
}

}  // namespace brindlecove::connectors::spotify::oauth
