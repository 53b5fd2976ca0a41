#pragma once

// Every exchange of the Threads sign-in with Threads' OAuth endpoints: the authorization
// address on the web host, the browser road over the local callback server, the code exchange,
// the long-lived exchange and the renewal on the Graph host, and the reading of Threads' error
// answers (also used by the API reader). A confidential client without PKCE and without a
// refresh token: the long-lived access token renews itself. Nothing here touches the secret
// store or the cache.
//
// The long-lived exchange carries the app secret in its GET query, as Threads requires; no
// request address ever enters a log line or a message.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/framework/loopback_types.hpp"
#include "connectors/framework/meta_graph/graph.hpp"
#include "connectors/threads/config.hpp"
#include "connectors/threads/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::threads::oauth {

template <class T>
using Result = std::expected<T, types::ThreadsError>;

inline constexpr framework::loopback::Words kLoopbackWords{
    .connector = "threads",
    .provider = "Threads",
    .prefix = "THREADS",
    .register_hint =
        "register the matching redirect URI in your Threads App's redirect "
        "callback URLs",
};

// A token without `expires_in` is taken to last 60 days less the 60-second margin.
inline constexpr std::int64_t kDefaultLifetimeSecs = 5'183'940;

// The code exchange's answer; other members are ignored.
struct ShortLivedTokenResponse {
    std::string access_token;

    static constexpr auto json_fields() {
        return support::json::record<ShortLivedTokenResponse>(
            "ShortLivedTokenResponse",
            support::json::field("access_token", &ShortLivedTokenResponse::access_token));
    }
};

// The long-lived exchange's and the renewal's answer: access_token, expires_in (optional).
using LongLivedTokenResponse = framework::meta_graph::TokenResponse;

// The words of the token endpoints.
inline constexpr framework::meta_graph::ExchangeWording kTokenWording{
    .reach = "failed to reach the Threads token endpoint",
    .read = "failed to read the Threads token response",
    .parse = "failed to parse the Threads token response",
    .token_rejected = types::messages::kTokenRejected,
    .request_failed = "Threads API request failed",
};

// {web host}/oauth/authorize?client_id=…&redirect_uri=…&response_type=code&scope=…&state=…,
// form-encoded in this order.
std::string build_authorize_url(const config::ThreadsAppConfig& settings,
                                std::string_view redirect_uri, std::string_view state,
                                std::string_view scope);

// The browser road (see framework/browser_sign_in.hpp) with the configured redirect URI and
// `scope`: answers the authorization code, and
// leaves in `settings.redirect_uri` the URI the provider was sent (the bound port for a
// configured 0), which the code exchange sends again. Cancelled for the provider's `error` and for
// the time-out, ConfigMissing for missing TLS files, Other for the rest.
Result<std::string> authorize_in_browser(config::ThreadsAppConfig& settings,
                                         std::string_view scope);

// The callback server's failure as a Threads error, message unchanged.
types::ThreadsError from_loopback(framework::loopback::Error failure);

// A failed answer (status outside 200 to 299): 429 RateLimited (with Retry-After's whole
// seconds when it holds them; the body unread); a Threads error body with code 190
// AuthorizationRequired "Your Threads authorization has expired or was revoked. Please
// reconnect."; another Threads error body Network "Threads API request failed ({}): {}"; any
// other body Network "Threads API request failed with status {}". 401 and 403 have no rule of
// their own here.
types::ThreadsError parse_threads_error(std::uint16_t status,
                                        const std::optional<std::string>& retry_after,
                                        std::string_view body);

// The meta_graph failure as a Threads error, message unchanged.
types::ThreadsError from_graph(framework::meta_graph::Failure failure);

// Network "{context}: {the HTTP client's text}" (which never holds the request's address).
types::ThreadsError network_error(std::string_view context, const support::http::HttpError& error);

// The token set of a long-lived answer at `now`: expires_at = now + expires_in - 60, or
// now + 5,183,940 without expires_in, saturating at the ends of the 64-bit range.
types::ThreadsTokenSet token_set_from(LongLivedTokenResponse response, std::string_view scope,
                                      std::int64_t now);

// POSTs the code exchange form (client_id, client_secret, grant_type=authorization_code,
// redirect_uri, code) to {graph}/oauth/access_token.
Result<ShortLivedTokenResponse> exchange_code(const config::ThreadsAppConfig& settings,
                                              std::string_view code, std::string_view redirect_uri,
                                              const support::http::ClientFactory& http);

// GETs `url` with `query` form-encoded in order and answers the token set of its long-lived
// answer with `scope`.
Result<types::ThreadsTokenSet> request_long_lived(
    std::string_view url, const support::http::Pairs& query, std::string_view scope,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The short-lived token traded for a long-lived one: GET {graph}/access_token with
// grant_type=th_exchange_token, client_secret, access_token (no client id).
Result<types::ThreadsTokenSet> exchange_for_long_lived(
    const config::ThreadsAppConfig& settings, std::string_view short_lived_token,
    std::string_view scope, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// A long-lived token renewed: GET {graph}/refresh_access_token with grant_type=
// th_refresh_token and access_token; no secret is sent. The renewed set keeps `scope`.
Result<types::ThreadsTokenSet> renew_long_lived(
    std::string_view access_token, std::string_view scope, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::threads::oauth
