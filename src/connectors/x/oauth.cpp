/*
 * Carries out the OAuth exchanges with X: it makes the PKCE pair, sends the user through the
 * browser and turns a code or a refresh token into a token set. The sign-in runs generate_pkce,
 * authorize_in_browser and exchange_code in that order, since the exchange needs the verifier, the
 * code and the redirect URI that the steps before it produce. Both grants share token_answer for
 * the request and token_set_from_response for the result. No state is kept between calls; the one
 * value changed in place is the caller's settings.redirect_uri.
 */
#include "connectors/x/oauth.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "connectors/framework/browser_sign_in.hpp"
#include "connectors/x/endpoints.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::x::oauth {

namespace http = support::http;
namespace loopback = connectors::framework::loopback;
using types::XError;
using types::XErrorKind;

Result<framework::pkce::Pair> generate_pkce() {
    auto pair = framework::pkce::make_pair();
    if (!pair)
        return std::unexpected(types::other(std::move(pair.error())));
    return std::move(*pair);
}

// Takes the redirect URI as an argument and not from `settings`, because the port is known only
// once the callback server is bound. Scope and URI hold spaces, colons and slashes, so every value
// goes through form_encode.
std::string build_authorize_url(const config::XAppConfig& settings, std::string_view redirect_uri,
                                std::string_view state, std::string_view code_challenge,
                                std::string_view scope) {
    return fmt::format("{}{}?{}", endpoints::kWebOrigin, endpoints::kAuthorizePath,
                       support::url::form_encode({{"client_id", settings.client_id},
                                                  {"redirect_uri", std::string(redirect_uri)},
                                                  {"response_type", "code"},
                                                  {"scope", std::string(scope)},
                                                  {"state", std::string(state)},
                                                  {"code_challenge", std::string(code_challenge)},
                                                  {"code_challenge_method", "S256"}}));
}

// Other is the starting value, and the switch names each kind without a default, so that a
// compiler can warn when a new kind is added and not mapped.
XError from_loopback(loopback::Error failure) {
    XErrorKind kind = XErrorKind::Other;
    switch (failure.kind) {
        case loopback::ErrorKind::ConfigMissing:
            kind = XErrorKind::ConfigMissing;
            break;
        case loopback::ErrorKind::Cancelled:
            kind = XErrorKind::Cancelled;
            break;
        case loopback::ErrorKind::Other:
            break;
    }
    return {kind, std::move(failure.message)};
}

Result<std::string> authorize_in_browser(config::XAppConfig& settings,
                                         std::string_view code_challenge, std::string_view scope) {
    // The framework supplies the state and the final redirect URI, and the callback only builds
    // the address from them. It captures by reference, which holds because `run` has its result
    // before this function goes on.
    auto signed_in = connectors::framework::browser_sign_in::run(
        {.settings = settings.redirect(),
         .words = kLoopbackWords,
         .authorize_url = [&](std::string_view state, std::string_view redirect_uri) {
             return build_authorize_url(settings, redirect_uri, state, code_challenge, scope);
         }});
    if (!signed_in)
        return std::unexpected(from_loopback(std::move(signed_in.error())));
    // Reached only on success, so a failed sign-in leaves the settings unchanged. With port 0
    // configured and 50123 bound, for example, the URI stored here carries 50123.
    settings.redirect_uri = std::move(signed_in->redirect_uri);
    return std::move(signed_in->code);
}

namespace {

// One POST of `form` to the token endpoint, its answer read.
Result<TokenResponse> token_answer(http::Pairs form, const http::ClientFactory& factory) {
    auto sender = client(factory);
    if (!sender)
        return std::unexpected(std::move(sender.error()));
    http::Request post;
    post.method = http::Method::Post;
    post.url = fmt::format("{}{}", endpoints::kApiOrigin, endpoints::kTokenPath);
    post.body = http::FormBody{std::move(form)};
    auto answer = sender->send(post);
    if (!answer) {
        // The context tells a request that got no answer from one whose answer broke off. Both are
        // Network, which never counts as a refusal, so a renewal failing this way keeps the stored
        // set.
        const std::string_view context = answer.error().no_answer()
                                             ? "failed to reach the X token endpoint"
                                             : "failed to read the X token response";
        return std::unexpected(
            types::network(fmt::format("{}: {}", context, answer.error().message)));
    }
    // An HTTP error status is still an answer at this point. It is passed on with its body, since
    // X's invalid_grant has to be recognized there.
    return parse_token_response(answer->status, answer->body);
}

// Clamps like flow::now_unix, so the expiry sum never starts from a negative time.
std::int64_t now_of(const support::Clock& clock) {
    return std::max<std::int64_t>(clock.unix_seconds(), 0);
}

}  // namespace

Result<types::XTokenSet> exchange_code(const config::XAppConfig& settings, std::string_view code,
                                       std::string_view verifier, std::string_view redirect_uri,
                                       std::string_view requested_scope,
                                       const http::ClientFactory& factory,
                                       const support::Clock& clock) {
    auto answer = token_answer({{"client_id", settings.client_id},
                                {"code", std::string(code)},
                                {"code_verifier", std::string(verifier)},
                                {"grant_type", "authorization_code"},
                                {"redirect_uri", std::string(redirect_uri)}},
                               factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // A first sign-in has no earlier refresh token to fall back on, hence nullopt. If X sends
    // none, the set is stored without one and works only until its expiry. The clock is read after
    // the answer has arrived.
    return token_set_from_response(std::move(*answer), requested_scope, std::nullopt,
                                   now_of(clock));
}

Result<types::XTokenSet> refresh_access_token(const config::XAppConfig& settings,
                                              std::string_view refresh_token,
                                              std::string_view scope,
                                              const http::ClientFactory& factory,
                                              const support::Clock& clock) {
    auto answer = token_answer({{"client_id", settings.client_id},
                                {"grant_type", "refresh_token"},
                                {"refresh_token", std::string(refresh_token)}},
                               factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // The refresh token just sent is the fallback: an answer without a new one would otherwise
    // yield a set that can't be renewed again.
    return token_set_from_response(std::move(*answer), scope, std::string(refresh_token),
                                   now_of(clock));
}

}  // namespace brindlecove::connectors::x::oauth
