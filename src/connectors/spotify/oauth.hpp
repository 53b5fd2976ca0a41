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

#include "connectors/spotify/config.hpp"
#include "connectors/spotify/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::spotify::oauth {

inline constexpr std::string_view kTokenEndpoint = "https://accounts.spotify.com/api/token";

// The success body of the token endpoint.
struct TokenResponse {
    std::string access_token;
    std::int64_t expires_in = 0;
    std::optional<std::string> refresh_token;
    std::optional<std::string> scope;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = TokenResponse;
        return support::json::record<T>("TokenResponse", field("access_token", &T::access_token),
                                        field("expires_in", &T::expires_in),
                                        field("refresh_token", &T::refresh_token),
                                        field("scope", &T::scope));
    }
};

// The error body of the token endpoint.
struct TokenErrorResponse {
    std::string error;
    std::optional<std::string> error_description;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = TokenErrorResponse;
        return support::json::record<T>("TokenErrorResponse", field("error", &T::error),
                                        field("error_description", &T::error_description));
    }
};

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
