/*
 * Adapts the shared Graph helpers to this connector by adding its wording and turning their
 * neutral failures into FacebookError. Both error readers and the token exchange pass through
 * from_graph, so the mapping of kinds lives in one place. Only the exchange sends a request; the
 * expiry is worked out from its answer and the given clock.
 */
#include "connectors/facebook/oauth.hpp"

#include <algorithm>

#include "connectors/facebook/api.hpp"
#include "support/time.hpp"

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
        // Leaves the switch for the Network return below, which also gives the function a result
        // for a value outside the listed kinds.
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

// At 1000 with expires_in 3600 the result is 1000 + 3600 - 60 = 4540. A clock at -5 is raised to
// 0, so without expires_in the result is 3540.
std::int64_t exchanged_expiry(std::optional<std::int64_t> expires_in, const support::Clock& clock) {
    return meta_graph::exchanged_expiry(expires_in,
                                        std::max<std::int64_t>(clock.unix_seconds(), 0));
}

std::expected<types::FacebookTokenSet, FacebookError> extend_token(
    const config::FacebookPageAppConfig& settings, std::string_view access_token,
    std::string_view scope, const support::http::ClientFactory& http, const support::Clock& clock) {
    // Has to come first: the request below dereferences app_secret, which is undefined behaviour
    // on an empty optional.
    if (!settings.app_secret)
        return std::unexpected(
            FacebookError{FacebookErrorKind::ConfigMissing, std::string(kSecretMissing)});
    auto answer = meta_graph::extend_token(
        api::kGraphBase,
        {.app_id = settings.app_id, .app_secret = *settings.app_secret, .user_token = access_token},
        http, kExchangeWording);
    if (!answer)
        return std::unexpected(from_graph(std::move(answer.error())));
    // The clock is read only now, after the answer has arrived, so the lifetime counts from then
    // and not from the start of the request. The scope is the caller's text, not something taken
    // from the answer.
    return types::FacebookTokenSet{std::move(answer->access_token),
                                   exchanged_expiry(answer->expires_in, clock), std::string(scope)};
}

}  // namespace brindlecove::connectors::facebook::oauth
