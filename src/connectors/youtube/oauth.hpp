#pragma once

// Renewal of a YouTube access token at Google's token endpoint with the refresh-token grant.
// Sign-in itself is brokered by the cloud; this is the local fallback of the cloud-first
// renewal, used only when a client secret is configured. Nothing here stores the new set.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/framework/token_endpoint.hpp"
#include "connectors/youtube/config.hpp"
#include "connectors/youtube/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::youtube::oauth {

// The token endpoint's success and error bodies.
using TokenResponse = connectors::framework::token_endpoint::TokenResponse;
using TokenErrorResponse = connectors::framework::token_endpoint::TokenErrorResponse;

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
