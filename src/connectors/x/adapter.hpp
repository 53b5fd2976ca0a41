#pragma once

// The X connector behind the connector interface, over the same flows as the X commands. It
// decides only how the connector describes itself, judges its health from local state (the
// settings, the stored token set, the cache), counts a sync's recent posts and maps XError onto
// ConnectorError.

#include <memory>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/x/types.hpp"
#include "support/clock.hpp"

namespace brindlecove::connectors::x::adapter {

// The ConnectorError of an X failure: the kind by the framework's table, message unchanged.
connectors::framework::error::ConnectorError to_connector_error(types::XError failure);

// The adapter with the X manifest over `context`; touches nothing and cannot fail.
std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::x::adapter
