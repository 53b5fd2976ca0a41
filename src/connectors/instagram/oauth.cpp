/*
 * Maps neutral Graph failures to InstagramError and exchanges a user token for a new token set at
 * Meta's endpoint. A refused answer and a failed exchange both pass through from_graph, so one
 * mapping decides the error kind on either path. The exchange checks its settings first, then
 * makes the request, and reads the clock only after the answer has come.
 */
#include "connectors/instagram/oauth.hpp"

#include <algorithm>

#include "connectors/instagram/api.hpp"

namespace brindlecove::connectors::instagram::oauth {

namespace meta_graph = connectors::framework::meta_graph;
using types::InstagramError;
using types::InstagramErrorKind;

InstagramError from_graph(meta_graph::Failure failure) {
    return {meta_graph::provider_kind(failure.kind), std::move(failure.message)};
}

InstagramError parse_graph_error(std::uint16_t status,
                                 const std::optional<std::string>& retry_after,
                                 std::string_view body) {
    // The wording handed over here is the same one kExchangeWording carries, so a rejected token
    // reads alike whether a read or the exchange met it.
    return from_graph(
        meta_graph::parse_graph_error(status, retry_after, body, types::messages::kTokenRejected));
}

std::expected<types::InstagramTokenSet, InstagramError> extend_token(
    const config::InstagramAppConfig& settings, std::string_view access_token,
    std::string_view scope, const support::http::ClientFactory& http, const support::Clock& clock) {
    if (!settings.app_secret) {
        return std::unexpected(InstagramError{InstagramErrorKind::ConfigMissing,
                                              std::string(types::messages::kSecretMissing)});
    }
    // Dereferencing app_secret relies on the check above having returned early.
    auto answer = meta_graph::extend_token(
        api::kGraphBase,
        {.app_id = settings.app_id, .app_secret = *settings.app_secret, .user_token = access_token},
        http, kExchangeWording);
    if (!answer)
        return std::unexpected(from_graph(std::move(answer.error())));
    // A clock before 1970 counts as 0: with a reading of -5 and an `expires_in` of 3600 the new
    // set expires at 3540.
    const std::int64_t now = std::max<std::int64_t>(clock.unix_seconds(), 0);
    return types::InstagramTokenSet{std::move(answer->access_token),
                                    meta_graph::exchanged_expiry(answer->expires_in, now),
                                    std::string(scope)};
}

}  // namespace brindlecove::connectors::instagram::oauth
