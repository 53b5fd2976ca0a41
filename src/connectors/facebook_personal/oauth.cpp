/*
 * Turns the steps of a Facebook sign-in into calls on the shared connector framework and turns the
 * framework's answers back into this connector's types. At sign-in, authorize_in_browser comes
 * first: it yields the code and settles the redirect URI, both of which the code exchange through
 * request_token depends on. Failures are translated by two routes, from_graph for HTTP answers and
 * from_loopback for the callback server, and both carry the framework's message over unchanged.
 * Nothing here is stored between calls; the one lasting effect on a caller's data is the redirect
 * URI written into its settings.
 */
#include "connectors/facebook_personal/oauth.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "connectors/facebook_personal/api.hpp"
#include "connectors/framework/browser_sign_in.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::facebook_personal::oauth {

namespace loopback = connectors::framework::loopback;
namespace meta_graph = connectors::framework::meta_graph;
using types::FacebookPersonalError;
using types::FacebookPersonalErrorKind;

// Network leaves the switch and shares the final return, so a kind matching no case is also
// reported as Network and the function always has an answer.
FacebookPersonalError from_graph(meta_graph::Failure failure) {
    switch (failure.kind) {
        case meta_graph::FailureKind::AuthorizationRequired:
            return {FacebookPersonalErrorKind::AuthorizationRequired, std::move(failure.message)};
        case meta_graph::FailureKind::RateLimited:
            return {FacebookPersonalErrorKind::RateLimited, std::move(failure.message)};
        case meta_graph::FailureKind::Network:
            break;
    }
    return {FacebookPersonalErrorKind::Network, std::move(failure.message)};
}

FacebookPersonalError parse_graph_error(std::uint16_t status,
                                        const std::optional<std::string>& retry_after,
                                        std::string_view body) {
    return from_graph(
        meta_graph::parse_graph_error(status, retry_after, body, types::messages::kTokenRejected));
}

std::expected<types::FacebookPersonalTokenSet, FacebookPersonalError> request_token(
    const Pair (&pairs)[4], std::string_view scope, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    auto answer = meta_graph::request_token(
        api::kGraphBase, support::http::Pairs(std::begin(pairs), std::end(pairs)), http,
        kExchangeWording);
    if (!answer)
        return std::unexpected(from_graph(std::move(answer.error())));
    // Read after the request has returned, so the lifetime counts from the answer and not from the
    // sending. A clock set before 1970 counts as 0: at -5 with an `expires_in` of 3600, the set
    // expires at 3540.
    const std::int64_t now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    return types::FacebookPersonalTokenSet{std::move(answer->access_token),
                                           meta_graph::exchanged_expiry(answer->expires_in, now),
                                           std::string(scope)};
}

std::string build_dialog_url(const config::FacebookPersonalAppConfig& settings,
                             std::string_view scope, std::string_view state,
                             std::string_view code_challenge) {
    return fmt::format("{}?{}", kDialogUrl,
                       support::url::form_encode({{"client_id", settings.app_id},
                                                  {"redirect_uri", settings.redirect_uri},
                                                  {"response_type", "code"},
                                                  {"scope", std::string(scope)},
                                                  {"state", std::string(state)},
                                                  {"code_challenge", std::string(code_challenge)},
                                                  {"code_challenge_method", "S256"}}));
}

connectors::framework::settings::RedirectSettings redirect_settings(
    const config::FacebookPersonalAppConfig& settings) {
    connectors::framework::settings::RedirectSettings out{.redirect_uri = settings.redirect_uri,
                                                          .redirect_port = settings.redirect_port,
                                                          .https = settings.is_https};
    // Without configured TLS files `tls_files` stays empty, even when `https` is true; the two are
    // carried over independently.
    if (settings.tls)
        out.tls_files = connectors::framework::settings::TlsFiles{
            .cert_path = settings.tls->cert_path, .key_path = settings.tls->key_path};
    return out;
}

FacebookPersonalError from_loopback(loopback::Error failure) {
    FacebookPersonalErrorKind kind = FacebookPersonalErrorKind::Other;
    switch (failure.kind) {
        case loopback::ErrorKind::ConfigMissing:
            kind = FacebookPersonalErrorKind::ConfigMissing;
            break;
        case loopback::ErrorKind::Cancelled:
            kind = FacebookPersonalErrorKind::Cancelled;
            break;
        case loopback::ErrorKind::Other:
            break;
    }
    return {kind, std::move(failure.message)};
}

std::expected<std::string, FacebookPersonalError> authorize_in_browser(
    config::FacebookPersonalAppConfig& settings, std::string_view scope,
    std::string_view code_challenge, const support::Clock& clock) {
    auto signed_in = connectors::framework::browser_sign_in::run(
        {.settings = redirect_settings(settings),
         .words = kLoopbackWords,
         .authorize_url =
             [&](std::string_view state, std::string_view redirect_uri) {
                 // Works on a copy because the URI to send is known only when the callback
                 // supplies it; the caller's settings stay untouched if the sign-in then fails.
                 config::FacebookPersonalAppConfig sent = settings;
                 sent.redirect_uri = redirect_uri;
                 return build_dialog_url(sent, scope, state, code_challenge);
             },
         .wait = {.clock = &clock}});
    if (!signed_in)
        return std::unexpected(from_loopback(std::move(signed_in.error())));
    // Reached only on success. OAuth requires the code exchange to repeat the dialog's redirect
    // URI exactly, so a caller must build its exchange pairs from `settings` after this call, not
    // before.
    settings.redirect_uri = std::move(signed_in->redirect_uri);
    return std::move(signed_in->code);
}

}  // namespace brindlecove::connectors::facebook_personal::oauth
