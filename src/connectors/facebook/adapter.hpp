#pragma once

// The Facebook Pages connector behind the connector interface, over the same flows as the
// Facebook commands. It decides only how the connector describes itself, judges its health from
// local state (the primary Page token, the user token, the cache), counts a sync's managed Pages
// and maps FacebookError onto ConnectorError.

#include <memory>

#include "connectors/facebook/types.hpp"
#include "connectors/framework/adapter.hpp"
#include "connectors/framework/registration.hpp"
#include "support/clock.hpp"

namespace brindlecove::connectors::facebook::adapter {

// The ConnectorError of a Facebook failure: the kind by the framework's table, message unchanged.
connectors::framework::error::ConnectorError to_connector_error(types::FacebookError failure);

// The adapter with the Facebook manifest over `context`; touches nothing and cannot fail.
std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::facebook::adapter
