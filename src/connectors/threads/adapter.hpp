#pragma once

// The Threads connector behind the connector interface, over the same flows as the Threads
// commands. It decides only how the connector describes itself, judges its health from local
// state (the settings, the stored token set, the cache), counts a sync's recent threads, reports
// the snapshot's insights notice as the sync's warning and maps ThreadsError onto
// ConnectorError.

#include <memory>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/threads/types.hpp"
#include "support/clock.hpp"

namespace brindlecove::connectors::threads::adapter {

// The ConnectorError of a Threads failure: the kind by the framework's table, message unchanged.
connectors::framework::error::ConnectorError to_connector_error(types::ThreadsError failure);

// The adapter with the Threads manifest over `context`; touches nothing and cannot fail.
std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::threads::adapter
