#pragma once

// The Instagram connector behind the connector interface, over the same flows as the Instagram
// commands. It decides only how the connector describes itself, judges its health from local
// state, names and counts a sync's account, reports the permission notice as a partial sync and
// maps InstagramError onto ConnectorError.

#include <memory>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/instagram/types.hpp"
#include "support/clock.hpp"

namespace brindlecove::connectors::instagram::adapter {

// The ConnectorError of an Instagram failure: the kind by the framework's table, message
// unchanged.
connectors::framework::error::ConnectorError to_connector_error(types::InstagramError failure);

// The adapter with the Instagram manifest over `context`; touches nothing and cannot fail.
std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::instagram::adapter
