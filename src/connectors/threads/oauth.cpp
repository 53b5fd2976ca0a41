/*
 * Builds and sends the connector's OAuth requests and turns their answers into token sets or
 * Threads errors. A sign-in passes through three steps in order: the browser yields a code, the
 * code buys a short-lived token, and that token is traded for a long-lived one. Renewal later
 * repeats only the last kind of request, with the long-lived token as its own credential. All the
 * token requests share one send-and-parse helper; storing the result is left to the caller.
 */
#include "connectors/threads/oauth.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "connectors/framework/browser_sign_in.hpp"
#include "connectors/threads/endpoints.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::threads::oauth {

namespace http = support::http;
namespace loopback = connectors::framework::loopback;
namespace meta_graph = connectors::framework::meta_graph;
using types::ThreadsError;
using types::ThreadsErrorKind;

// Takes redirect_uri separately from `settings` because the address in use may differ from the
// configured one. Encoding the values keeps characters such as & or : in an address or scope from
// breaking the query apart.
std::string build_authorize_url(const config::ThreadsAppConfig& settings,
                                std::string_view redirect_uri, std::string_view state,
                                std::string_view scope) {
    return fmt::format("{}{}?{}", endpoints::kWebOrigin, endpoints::kAuthorizePath,
                       support::url::form_encode({{"client_id", settings.app_id},
                                                  {"redirect_uri", std::string(redirect_uri)},
                                                  {"response_type", "code"},
                                                  {"scope", std::string(scope)},
                                                  {"state", std::string(state)}}));
}

ThreadsError from_loopback(loopback::Error failure) {
    // Other is the starting value, so a kind without a case of its own still maps to a valid
    // error.
    ThreadsErrorKind kind = ThreadsErrorKind::Other;
    switch (failure.kind) {
        case loopback::ErrorKind::ConfigMissing:
            kind = ThreadsErrorKind::ConfigMissing;
            break;
        case loopback::ErrorKind::Cancelled:
            kind = ThreadsErrorKind::Cancelled;
            break;
        case loopback::ErrorKind::Other:
            break;
    }
    return {kind, std::move(failure.message)};
}

// Changes `settings` on success only; after a failure the configured redirect URI is still there.
Result<std::string> authorize_in_browser(config::ThreadsAppConfig& settings,
                                         std::string_view scope) {
    auto signed_in = connectors::framework::browser_sign_in::run(
        {.settings = settings.redirect(),
         .words = kLoopbackWords,
         .authorize_url = [&](std::string_view state, std::string_view redirect_uri) {
             // Uses the address handed in by the browser road, since settings.redirect_uri is not
             // updated until the run has ended.
             return build_authorize_url(settings, redirect_uri, state, scope);
         }});
    if (!signed_in)
        return std::unexpected(from_loopback(std::move(signed_in.error())));
    // The code exchange has to repeat the redirect URI of the authorization request. With a
    // configured port of 0 the real port is known only now, so the configured text would not
    // match.
    settings.redirect_uri = std::move(signed_in->redirect_uri);
    return std::move(signed_in->code);
}

namespace {

// Shared by both answer types. A failed request keeps the kind that from_graph gives it, while a
// successful answer that does not parse becomes Network, with the JSON error after the parse
// wording.
template <class Record>
Result<Record> token_answer(const http::Request& request, const http::ClientFactory& factory) {
    auto body = meta_graph::send_token_request(request, factory, kTokenWording);
    if (!body)
        return std::unexpected(from_graph(std::move(body.error())));
    auto record = support::json::from_text<Record>(*body);
    if (!record) {
        return std::unexpected(
            ThreadsError{ThreadsErrorKind::Network,
                         fmt::format("{}: {}", kTokenWording.parse, record.error().to_string())});
    }
    return std::move(*record);
}

std::string graph_url(std::string_view path) {
    return fmt::format("{}{}", endpoints::kGraphOrigin, path);
}

}  // namespace

// The app secret travels in the form body here, not in the address. `redirect_uri` must be the one
// the browser was sent with, which authorize_in_browser leaves in the settings.
Result<ShortLivedTokenResponse> exchange_code(const config::ThreadsAppConfig& settings,
                                              std::string_view code, std::string_view redirect_uri,
                                              const http::ClientFactory& factory) {
    http::Request post;
    post.method = http::Method::Post;
    post.url = graph_url(endpoints::kCodeExchangePath);
    post.body = http::FormBody{{{"client_id", settings.app_id},
                                {"client_secret", settings.app_secret},
                                {"grant_type", "authorization_code"},
                                {"redirect_uri", std::string(redirect_uri)},
                                {"code", std::string(code)}}};
    return token_answer<ShortLivedTokenResponse>(post, factory);
}

// The common half of the exchange and the renewal, which differ only in address and query. `scope`
// is not sent; it is recorded in the resulting set because the answer does not name one.
Result<types::ThreadsTokenSet> request_long_lived(std::string_view url, const http::Pairs& query,
                                                  std::string_view scope,
                                                  const http::ClientFactory& factory,
                                                  const support::Clock& clock) {
    http::Request get;
    get.url = std::string(url);
    get.query = query;
    auto answer = token_answer<LongLivedTokenResponse>(get, factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // The clock is read after the answer has arrived, so the lifetime counts from receipt. At
    // 1,000,000 an expires_in of 3,600 gives an expiry of 1,003,540, and an answer without it
    // gives 6,183,940. A clock before 1970 counts as 0.
    return token_set_from(std::move(*answer), scope,
                          std::max<std::int64_t>(clock.unix_seconds(), 0));
}

Result<types::ThreadsTokenSet> exchange_for_long_lived(const config::ThreadsAppConfig& settings,
                                                       std::string_view short_lived_token,
                                                       std::string_view scope,
                                                       const http::ClientFactory& factory,
                                                       const support::Clock& clock) {
    // The query holds both the app secret and a token, so this address must stay out of logs and
    // error messages.
    return request_long_lived(graph_url(endpoints::kLongLivedPath),
                              {{"grant_type", "th_exchange_token"},
                               {"client_secret", settings.app_secret},
                               {"access_token", std::string(short_lived_token)}},
                              scope, factory, clock);
}

// Needs no settings, so a stored sign-in can be renewed even while the app id and secret are
// unset.
Result<types::ThreadsTokenSet> renew_long_lived(std::string_view access_token,
                                                std::string_view scope,
                                                const http::ClientFactory& factory,
                                                const support::Clock& clock) {
    return request_long_lived(
        graph_url(endpoints::kRefreshPath),
        {{"grant_type", "th_refresh_token"}, {"access_token", std::string(access_token)}}, scope,
        factory, clock);
}

}  // namespace brindlecove::connectors::threads::oauth
