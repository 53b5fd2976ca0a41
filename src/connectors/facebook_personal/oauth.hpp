#pragma once

// The Facebook profile connector's token endpoint and its reading of Meta's failures. The
// token endpoint is GET {Graph}/oauth/access_token with four pairs as the query (the code
// exchange at sign-in, or the fb_exchange_token grant with the app secret); the query holds
// secrets, so it never reaches a log or an error text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "connectors/facebook_personal/types.hpp"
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

}  // namespace brindlecove::connectors::facebook_personal::oauth
