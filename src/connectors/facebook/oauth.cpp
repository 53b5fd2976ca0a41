#include "connectors/facebook/oauth.hpp"

namespace brindlecove::connectors::facebook::oauth {

namespace meta_graph = connectors::framework::meta_graph;
using types::FacebookError;
using types::FacebookErrorKind;

FacebookError from_graph(meta_graph::Failure failure) {
    switch (failure.kind) {
        case meta_graph::FailureKind::AuthorizationRequired:
            return {FacebookErrorKind::AuthorizationRequired, std::move(failure.message)};
        case meta_graph::FailureKind::RateLimited:
            return {FacebookErrorKind::RateLimited, std::move(failure.message)};
        case meta_graph::FailureKind::Network:
            break;
    }
    return {FacebookErrorKind::Network, std::move(failure.message)};
}

FacebookError parse_graph_error(std::uint16_t status, const std::optional<std::string>& retry_after,
                                std::string_view body) {
    return from_graph(
        meta_graph::parse_graph_error(status, retry_after, body, types::messages::kTokenRejected));
}

FacebookError network_error(std::string_view context, const support::http::HttpError& error) {
    return from_graph(meta_graph::network_error(context, error));
}

}  // namespace brindlecove::connectors::facebook::oauth
