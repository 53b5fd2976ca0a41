#include "connectors/spotify/oauth.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connectors/framework/provider_http.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::spotify::oauth {

namespace http = support::http;
namespace json = support::json;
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
    if (!settings.client_secret) {
        return std::unexpected(failure(SpotifyErrorKind::ConfigMissing,
                                       std::string(types::messages::kNoClientSecret)));
    }
    auto client = factory.client();
    if (!client) {
        return std::unexpected(
            failure(SpotifyErrorKind::Network,
                    fmt::format("failed to build HTTP client: {}", client.error().message)));
    }
    http::Request request;
    request.method = http::Method::Post;
    request.url = std::string(kTokenEndpoint);
    request.basic = http::BasicAuth{settings.client_id, *settings.client_secret};
    request.body = http::FormBody{
        {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}}};
    auto response = client->send(request);
    if (!response) {
        if (response.error().no_answer())
            return std::unexpected(
                network_error("failed to reach Spotify's token endpoint", response.error()));
        return std::unexpected(
            network_error("failed to read Spotify's token response", response.error()));
    }

    const int status = response->status;
    if (status == 429) {
        return std::unexpected(
            failure(SpotifyErrorKind::RateLimited,
                    connectors::framework::provider_http::rate_limited_message(*response)));
    }
    if (status < 200 || status > 299) {
        auto refused = json::from_text<TokenErrorResponse>(response->body);
        if (!refused) {
            return std::unexpected(
                failure(SpotifyErrorKind::Network,
                        fmt::format("Spotify token request failed with status {}",
                                    http::status_text(status))));
        }
        if (refused->error == "invalid_grant") {
            return std::unexpected(failure(SpotifyErrorKind::AuthorizationRequired,
                                           std::string(types::messages::kGrantRevoked)));
        }
        return std::unexpected(
            failure(SpotifyErrorKind::Network,
                    fmt::format("Spotify token request failed ({}): {}", http::status_text(status),
                                support::text::cut_peer_text(
                                    refused->error_description.value_or(refused->error)))));
    }

    auto answer = json::from_text<TokenResponse>(response->body);
    if (!answer) {
        return std::unexpected(
            failure(SpotifyErrorKind::Network, fmt::format("failed to parse Spotify's token "
                                                           "response: {}",
                                                           answer.error().to_string())));
    }
    const std::int64_t now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    types::SpotifyTokenSet tokens;
    tokens.access_token = std::move(answer->access_token);
    tokens.refresh_token =
        answer->refresh_token ? std::move(*answer->refresh_token) : std::string(refresh_token);
    tokens.expires_at = support::time::saturating_add(now - kExpiryMarginSecs, answer->expires_in);
    tokens.scope = answer->scope ? std::move(*answer->scope) : settings.scopes;
    return tokens;
}

}  // namespace brindlecove::connectors::spotify::oauth
