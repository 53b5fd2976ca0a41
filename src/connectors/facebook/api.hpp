#pragma once

// The Facebook Pages connector's side of the Graph API, version 21.0: the base address every
// Graph call shares, one request through the shared Meta Graph layer, and the reading of an
// answer. The Page discovery, posts and comments calls join here later.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/facebook/oauth.hpp"
#include "connectors/facebook/types.hpp"
#include "connectors/framework/meta_graph/graph.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook::api {

template <class T>
using Result = std::expected<T, types::FacebookError>;

// The Graph API host and the version segment of every Graph call of this connector.
inline constexpr std::string_view kGraphBase = "https://graph.facebook.com/v21.0";

// What the connector says in the shared layer's texts.
inline constexpr connectors::framework::meta_graph::Wording kWording{
    .api = types::messages::kGraphApi,
    .access_denied = types::messages::kAccessDenied,
    .token_rejected = types::messages::kTokenRejected,
};

// Status, Retry-After and body of an answer whose status arrived; Network "failed to read the
// Facebook Graph API response: {}" when the body could not be read.
Result<connectors::framework::meta_graph::Answer> read_body(
    std::expected<support::http::Response, support::http::HttpError>&& sent);

// One Graph GET with `access_token` as the bearer; the answer read as one T.
template <class T>
Result<T> get(const connectors::framework::meta_graph::Request& request,
              std::string_view access_token, const support::http::ClientFactory& http) {
    auto record = connectors::framework::meta_graph::get_record<T>(kGraphBase, request,
                                                                   access_token, http, kWording);
    if (!record)
        return std::unexpected(oauth::from_graph(std::move(record.error())));
    return std::move(*record);
}

}  // namespace brindlecove::connectors::facebook::api
