#include "connectors/facebook_personal/oauth.hpp"

#include <algorithm>

#include "connectors/facebook_personal/api.hpp"

namespace brindlecove::connectors::facebook_personal::oauth {

namespace meta_graph = connectors::framework::meta_graph;
using types::FacebookPersonalError;
using types::FacebookPersonalErrorKind;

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
    const std::int64_t now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    return types::FacebookPersonalTokenSet{std::move(answer->access_token),
                                           meta_graph::exchanged_expiry(answer->expires_in, now),
                                           std::string(scope)};
}

}  // namespace brindlecove::connectors::facebook_personal::oauth
