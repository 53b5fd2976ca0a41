#pragma once

// How the Instagram connector reads Meta's failures (a failed Graph answer, as InstagramError)
// and extends its token at Meta's token endpoint with the app secret: the local fallback of the
// cloud-first renewal.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/framework/meta_graph/graph.hpp"
#include "connectors/instagram/config.hpp"
#include "connectors/instagram/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::instagram::oauth {

// The connector's error for a neutral Graph failure.
types::InstagramError from_graph(connectors::framework::meta_graph::Failure failure);

// An answer whose status lies outside 200 to 299 (see meta_graph::parse_graph_error), with
// "Your Instagram authorization has expired or was revoked. Please reconnect." for code 190.
types::InstagramError parse_graph_error(std::uint16_t status,
                                        const std::optional<std::string>& retry_after,
                                        std::string_view body);

// The words of the exchange's failures; none of them carries the request's address.
inline constexpr connectors::framework::meta_graph::ExchangeWording kExchangeWording{
    .reach = "failed to reach Meta's token endpoint",
    .read = "failed to read Meta's token response",
    .parse = "failed to parse Meta's token response",
    .token_rejected = types::messages::kTokenRejected,
};

// Trades `access_token` for a new one (the fb_exchange_token grant: app id, app secret and the
// token as query pairs, as Meta requires, so the address is never logged or shown). The new set
// expires `expires_in` - 60 seconds after the answer (3540 seconds without one) and carries
// `scope` unchanged. ConfigMissing without an app secret, before any request; 401 and 403 get
// no treatment of their own. Stores nothing.
std::expected<types::InstagramTokenSet, types::InstagramError> extend_token(
    const config::InstagramAppConfig& settings, std::string_view access_token,
    std::string_view scope, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::instagram::oauth
