#pragma once

// The Facebook profile connector's token endpoint, its reading of Meta's failures and the
// browser half of its sign-in. The token endpoint is GET {Graph}/oauth/access_token with four
// pairs as the query (the code exchange at sign-in, or the fb_exchange_token grant with the app
// secret); the query holds secrets, so it never reaches a log or an error text. The sign-in is a
// public-client authorization-code flow with PKCE (S256) over the local callback server.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "connectors/facebook_personal/config.hpp"
#include "connectors/facebook_personal/types.hpp"
#include "connectors/framework/loopback.hpp"
#include "connectors/framework/loopback_types.hpp"
#include "connectors/framework/meta_graph/graph.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook_personal::oauth {

// The connector's error for a neutral Graph failure.
types::FacebookPersonalError from_graph(connectors::framework::meta_graph::Failure failure);

// An answer whose status lies outside 200 to 299 (see meta_graph::parse_graph_error), with
// "Your Facebook authorization has expired or was revoked. Please reconnect." for code 190.
types::FacebookPersonalError parse_graph_error(std::uint16_t status,
                                               const std::optional<std::string>& retry_after,
                                               std::string_view body);

inline constexpr connectors::framework::meta_graph::ExchangeWording kExchangeWording =
    connectors::framework::meta_graph::exchange_wording(types::messages::kTokenRejected);

using Pair = std::pair<std::string, std::string>;

// One request of the token endpoint with `pairs` as its query, in order. The new set expires
// `expires_in` - 60 seconds after the answer (3540 seconds without one), saturating, and
// carries `scope` unchanged. 401 and 403 get no treatment of their own.
std::expected<types::FacebookPersonalTokenSet, types::FacebookPersonalError> request_token(
    const Pair (&pairs)[4], std::string_view scope, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The sign-in dialog on Facebook's web host.
inline constexpr std::string_view kDialogUrl = "https://www.facebook.com/v21.0/dialog/oauth";

// The words of the local callback server for this connector.
inline constexpr connectors::framework::loopback::Words kLoopbackWords{
    .connector = "facebook_personal",
    .provider = "Facebook",
    .prefix = "FACEBOOK_PERSONAL",
    .register_hint =
        "register the matching https://localhost:<port>/callback URI in your "
        "Facebook Personal App's Facebook Login settings",
};

// The pages of the callback server: status 200, Content-Type text/html; charset=utf-8.
using connectors::framework::loopback::html_response;

// {kDialogUrl}?client_id=…&redirect_uri=…&response_type=code&scope=…&state=…&code_challenge=…
// &code_challenge_method=S256, form-encoded in this order, the redirect URI as configured.
std::string build_dialog_url(const config::FacebookPersonalAppConfig& settings,
                             std::string_view scope, std::string_view state,
                             std::string_view code_challenge);

// The callback settings of `settings` in the form the callback server takes.
connectors::framework::settings::RedirectSettings redirect_settings(
    const config::FacebookPersonalAppConfig& settings);

// The browser road over the local callback server (see framework/browser_sign_in.hpp) with the
// dialog for `scope` and `code_challenge`: answers the authorization code. Cancelled for
// Facebook's `error` and for the time-out, ConfigMissing for unreadable TLS files, Other for the
// rest. `clock` keeps the 180-second deadline. `settings.redirect_uri` is left as the URI the
// dialog was sent (the bound port for a configured 0), which the code exchange sends again.
std::expected<std::string, types::FacebookPersonalError> authorize_in_browser(
    config::FacebookPersonalAppConfig& settings, std::string_view scope,
    std::string_view code_challenge, const support::Clock& clock = support::system_clock());

// The callback server's failure as this connector's error, message unchanged.
types::FacebookPersonalError from_loopback(connectors::framework::loopback::Error failure);

}  // namespace brindlecove::connectors::facebook_personal::oauth
