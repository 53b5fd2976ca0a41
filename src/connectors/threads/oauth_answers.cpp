// How the Threads OAuth code reads answers and makes token sets; kept apart from the exchanges,
// so that the answer readers build without the network and callback code.

#include <utility>

#include "connectors/threads/oauth.hpp"

namespace brindlecove::connectors::threads::oauth {

namespace http = support::http;
namespace meta_graph = connectors::framework::meta_graph;
using types::ThreadsError;
using types::ThreadsErrorKind;

// Takes the failure by value so its message can be moved into the result instead of copied. The
// result's locked flag is not set here and keeps its default of false.
ThreadsError from_graph(meta_graph::Failure failure) {
    // Network is the fallback: the Network case below only breaks, and a kind without a case of
    // its own would also come out as Network.
    ThreadsErrorKind kind = ThreadsErrorKind::Network;
    switch (failure.kind) {
        case meta_graph::FailureKind::AuthorizationRequired:
            kind = ThreadsErrorKind::AuthorizationRequired;
            break;
        case meta_graph::FailureKind::RateLimited:
            kind = ThreadsErrorKind::RateLimited;
            break;
        case meta_graph::FailureKind::Network:
            break;
    }
    return {kind, std::move(failure.message)};
}

ThreadsError parse_threads_error(std::uint16_t status,
                                 const std::optional<std::string>& retry_after,
                                 std::string_view body) {
    return from_graph(meta_graph::parse_graph_error(
        status, retry_after, body, kTokenWording.token_rejected, kTokenWording.request_failed));
}

ThreadsError network_error(std::string_view context, const http::HttpError& error) {
    return from_graph(meta_graph::network_error(context, error));
}

types::ThreadsTokenSet token_set_from(LongLivedTokenResponse response, std::string_view scope,
                                      std::int64_t now) {
    // The order must follow ThreadsTokenSet: access_token, expires_at, scope. Token and scope are
    // both strings, so swapping them would still compile. The scope arrives as a view and is
    // copied, so the set owns its text.
    return {std::move(response.access_token),
            meta_graph::exchanged_expiry(response.expires_in, now, kDefaultLifetimeSecs),
            std::string(scope)};
}

}  // namespace brindlecove::connectors::threads::oauth
