#pragma once

// How the Facebook Pages connector reads Meta's failures (a failed Graph answer and a transport
// failure, as FacebookError) and trades its user token for a long-lived one at Meta's token
// endpoint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/facebook/config.hpp"
#include "connectors/facebook/types.hpp"
#include "connectors/framework/meta_graph/graph.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook::oauth {

// The connector's error for a neutral Graph failure.
types::FacebookError from_graph(connectors::framework::meta_graph::Failure failure);

// An answer whose status lies outside 200 to 299 (see meta_graph::parse_graph_error), with
// "Your Facebook authorization has expired or was revoked. Please reconnect." for code 190.
types::FacebookError parse_graph_error(std::uint16_t status,
                                       const std::optional<std::string>& retry_after,
                                       std::string_view body);

// Network "{context}: {the client's text}", the request's address left out.
types::FacebookError network_error(std::string_view context, const support::http::HttpError& error);

inline constexpr std::string_view kSecretMissing =
    "Facebook cannot extend its token on this device: FACEBOOK_PAGE_APP_SECRET is not configured "
    "in this build.";

// The words of the exchange's failures.
inline constexpr connectors::framework::meta_graph::ExchangeWording kExchangeWording{
    .reach = "failed to reach Meta's token endpoint",
    .read = "failed to read Meta's token response",
    .parse = "failed to parse Meta's token response",
    .token_rejected = types::messages::kTokenRejected,
};

// When an exchanged token expires: now + `expires_in` - 60 (saturating, so an outside value can
// never wrap), or now + 3540 without one; a clock before 1970 counts as 0.
std::int64_t exchanged_expiry(std::optional<std::int64_t> expires_in, const support::Clock& clock);

// Trades `access_token` for a long-lived token at Meta's token endpoint; the set carries
// `scope` unchanged. ConfigMissing (kSecretMissing) without an app secret, before any request;
// the exchange's failures as FacebookError (401 and 403 through parse_graph_error).
std::expected<types::FacebookTokenSet, types::FacebookError> extend_token(
    const config::FacebookPageAppConfig& settings, std::string_view access_token,
    std::string_view scope, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::facebook::oauth
