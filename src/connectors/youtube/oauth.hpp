#pragma once

// Renewal of a YouTube access token at Google's token endpoint with the refresh-token grant.
// Sign-in itself is brokered by the cloud; this is the local fallback of the cloud-first
// renewal, used only when a client secret is configured. Nothing here stores the new set.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/youtube/config.hpp"
#include "connectors/youtube/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::youtube::oauth {

// The success body of the token endpoint.
struct TokenResponse {
    std::string access_token;
    std::int64_t expires_in = 0;
    std::optional<std::string> refresh_token;
    std::optional<std::string> scope;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<TokenResponse>(
            "TokenResponse", field("access_token", &TokenResponse::access_token),
            field("expires_in", &TokenResponse::expires_in),
            field("refresh_token", &TokenResponse::refresh_token),
            field("scope", &TokenResponse::scope));
    }
};

// The error body of the token endpoint.
struct TokenErrorResponse {
    std::string error;
    std::optional<std::string> error_description;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<TokenErrorResponse>(
            "TokenErrorResponse", field("error", &TokenErrorResponse::error),
            field("error_description", &TokenErrorResponse::error_description));
    }
};

// Network, "{context}: {the HTTP client's text}" (the client's texts never hold the address).
types::YoutubeError network_error(std::string_view context, const support::http::HttpError& error);

// Posts the refresh-token grant (client id, refresh token, grant type, and the client secret
// when configured) and answers the new set: the answer's refresh token or else the one used,
// `expires_at` 60 seconds before the real expiry, the answer's scope or else the default.
std::expected<types::TokenSet, types::YoutubeError> refresh_access_token(
    const config::YoutubeOAuthConfig& settings, std::string_view refresh_token,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::youtube::oauth
