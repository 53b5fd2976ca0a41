#pragma once

// The refresh-token grant at a provider's OAuth token endpoint, as every connector that renews
// locally reads it: one request on a new client, a 429 as rate limited, an error body whose
// `error` is invalid_grant as a revoked sign-in, any other failure as a network failure, and the
// success body as a TokenResponse. The connector builds the request (address, authentication,
// form) and turns the answer into its own token set.
//
// Messages, with {provider} the provider's name as the user knows it ("Google", "Spotify"):
// "failed to build HTTP client: {}", "failed to reach {provider}'s token endpoint: {}",
// "failed to read {provider}'s token response: {}", "Rate limited by the provider.[ Retry
// after {} seconds.]", "{provider} token request failed with status {}", "{provider} token
// request failed ({}): {}", "failed to parse {provider}'s token response: {}", and the
// connector's own text for invalid_grant.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::framework::token_endpoint {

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

enum class FailureKind : std::uint8_t { Network, RateLimited, AuthorizationRequired };

struct Failure {
    FailureKind kind;
    std::string message;
};

// The connector's own kind for a failure; `Kind` names Network, RateLimited and
// AuthorizationRequired.
template <class Kind>
constexpr Kind connector_kind(FailureKind kind) {
    switch (kind) {
        case FailureKind::RateLimited:
            return Kind::RateLimited;
        case FailureKind::AuthorizationRequired:
            return Kind::AuthorizationRequired;
        case FailureKind::Network:
            return Kind::Network;
    }
    return Kind::Network;
}

// What the messages call the provider and its revoked sign-in.
struct Wording {
    std::string_view provider;  // "Spotify"
    std::string_view revoked;   // the message of an invalid_grant answer
};

// Sends `request` on a new client of `http` and reads the answer (see the top of this file).
std::expected<TokenResponse, Failure> exchange(const support::http::ClientFactory& http,
                                               const support::http::Request& request,
                                               const Wording& wording);

}  // namespace brindlecove::connectors::framework::token_endpoint
