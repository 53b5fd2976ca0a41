#pragma once

// The TikTok connector behind the connector interface, over the same flows as the TikTok
// commands. It decides only how the connector describes itself, judges its health from local
// state, names and counts a sync's account and maps TikTokError onto ConnectorError.

#include <memory>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/tiktok/types.hpp"
#include "support/clock.hpp"

namespace brindlecove::connectors::tiktok::adapter {

// The ConnectorError of a TikTok failure: the kind by the framework's table, message unchanged.
connectors::framework::error::ConnectorError to_connector_error(types::TikTokError failure);

// The adapter with the TikTok manifest over `context`; touches nothing and cannot fail.
std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::tiktok::adapter
