#pragma once

// Renewal of a Spotify access token at the Spotify accounts service's token endpoint with the
// refresh-token grant. Sign-in itself is brokered by the cloud; this is the local fallback of
// the cloud-first renewal, used only when a client secret is configured. Nothing here stores
// the new set.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/framework/token_endpoint.hpp"
#include "connectors/spotify/config.hpp"
#include "connectors/spotify/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::spotify::oauth {

inline constexpr std::string_view kTokenEndpoint = "https://accounts.spotify.com/api/token";

// The token endpoint's success and error bodies.
using TokenResponse = connectors::framework::token_endpoint::TokenResponse;
using TokenErrorResponse = connectors::framework::token_endpoint::TokenErrorResponse;

// Network, "{context}: {the HTTP client's text}" (the client's texts never hold the address).
types::SpotifyError network_error(std::string_view context, const support::http::HttpError& error);

// Posts the refresh-token grant (Basic authentication with the client id and secret; the body
// holds only grant_type and refresh_token) and answers the new set: the answer's refresh token
// or else the one sent, `expires_at` = now - 60 + expires_in (saturating), the answer's scope
// or else the configured scopes. ConfigMissing without a client secret (nothing is sent).
std::expected<types::SpotifyTokenSet, types::SpotifyError> refresh_access_token(
    const config::SpotifyOAuthConfig& settings, std::string_view refresh_token,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::spotify::oauth
