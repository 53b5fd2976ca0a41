#pragma once

// Every exchange of the X sign-in with X's OAuth endpoints: the PKCE pair, the authorization
// address on the web host, the browser road over the local callback server, the code exchange
// and the refresh-token grant on the API host, and the reading of X's token answers. X signs in
// as a public client: no secret and no Authorization header is ever sent to the token endpoint.
// Nothing here touches the secret store or the cache. No request is retried.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/framework/loopback_types.hpp"
#include "connectors/framework/pkce.hpp"
#include "connectors/framework/token_endpoint.hpp"
#include "connectors/x/config.hpp"
#include "connectors/x/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::x::oauth {

template <class T>
using Result = std::expected<T, types::XError>;

// The X sign-in's words for the local OAuth callback server.
inline constexpr framework::loopback::Words kLoopbackWords{
    .connector = "x",
    .provider = "X",
    .prefix = "X",
    .register_hint =
        "register the matching redirect URI in your X Developer Portal app "
        "configuration",
};

// The lead of every message about a failed token answer.
inline constexpr std::string_view kTokenRequestFailed = "X token request failed";

// The success answer: access_token and expires_in required, refresh_token and scope optional.
using TokenResponse = framework::token_endpoint::TokenResponse;

// The error answer; every member optional.
struct TokenErrorBody {
    std::optional<std::string> error;
    std::optional<std::string> error_description;
    std::optional<std::string> error_uri;

    static constexpr auto json_fields() {
        using support::json::field;
        using B = TokenErrorBody;
        return support::json::record<B>("TokenErrorBody", field("error", &B::error),
                                        field("error_description", &B::error_description),
                                        field("error_uri", &B::error_uri));
    }
};

// A fresh PKCE pair (S256 over a 32-byte verifier); Other with the random generator's message.
Result<framework::pkce::Pair> generate_pkce();

// {web host}/i/oauth2/authorize?client_id=…&redirect_uri=…&response_type=code&scope=…&state=…
// &code_challenge=…&code_challenge_method=S256, form-encoded in this order.
std::string build_authorize_url(const config::XAppConfig& settings, std::string_view redirect_uri,
                                std::string_view state, std::string_view code_challenge,
                                std::string_view scope);

// The browser road (see framework/browser_sign_in.hpp) with the configured redirect URI, `scope`
// and `code_challenge`: answers the authorization code, and
// leaves in `settings.redirect_uri` the URI the provider was sent (the bound port for a
// configured 0), which the code exchange sends again. Cancelled for the provider's `error`
// and for the time-out, ConfigMissing for missing TLS files, Other for the rest.
Result<std::string> authorize_in_browser(config::XAppConfig& settings,
                                         std::string_view code_challenge, std::string_view scope);

// The callback server's failure as an X error, message unchanged.
types::XError from_loopback(framework::loopback::Error failure);

// A token answer read: a 2xx TokenResponse is answered; anything else is read as an error
// body: `error` invalid_grant is AuthorizationRequired "Your X authorization has expired or was
// revoked. Please reconnect."; another body with `error` or `error_description` is Network
// "X token request failed (status {}, error={}, error_description={}, error_uri={})" with the
// parts present; any other body unknown_shape_error.
Result<TokenResponse> parse_token_response(int status, std::string_view body);

// Network with the unrecognized-shape message for "X token request failed".
types::XError unknown_shape_error(int status, std::string_view body);

// The token set of an answer at `now`: expires_at = now + expires_in - 60 (saturating); the
// answer's refresh token and scope, else the fallbacks.
types::XTokenSet token_set_from_response(TokenResponse answer, std::string_view fallback_scope,
                                         std::optional<std::string> fallback_refresh_token,
                                         std::int64_t now);

// A new client of `http`; Network "failed to build HTTP client: {}".
Result<support::http::Client> client(const support::http::ClientFactory& http);

// POSTs the code exchange form (client_id, code, code_verifier, grant_type=authorization_code,
// redirect_uri) to {api}/2/oauth2/token; a scope-less answer keeps `requested_scope`.
Result<types::XTokenSet> exchange_code(const config::XAppConfig& settings, std::string_view code,
                                       std::string_view verifier, std::string_view redirect_uri,
                                       std::string_view requested_scope,
                                       const support::http::ClientFactory& http,
                                       const support::Clock& clock = support::system_clock());

// POSTs the refresh-token grant (client_id, grant_type=refresh_token, refresh_token); the
// renewed set keeps the stored refresh token and scope when X sends none.
Result<types::XTokenSet> refresh_access_token(
    const config::XAppConfig& settings, std::string_view refresh_token, std::string_view scope,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::x::oauth
