#pragma once

// How the Facebook Pages connector reads Meta's failures: a failed Graph answer and a transport
// failure of the token endpoint, as FacebookError. The token exchange itself joins here later.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/facebook/types.hpp"
#include "connectors/framework/meta_graph/graph.hpp"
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

}  // namespace brindlecove::connectors::facebook::oauth
