#pragma once

// The YouTube connector behind the connector interface, over the same flows as the YouTube
// commands. It decides only how the connector describes itself, judges its health from local
// state, counts a sync's recent videos and maps YoutubeError onto ConnectorError.

#include <memory>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/youtube/types.hpp"
#include "support/clock.hpp"

namespace brindlecove::connectors::youtube::adapter {

// The ConnectorError of a YouTube failure: the kind by the framework's table, message unchanged.
connectors::framework::error::ConnectorError to_connector_error(types::YoutubeError failure);

// The adapter with the YouTube manifest over `context`; touches nothing and cannot fail.
std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::youtube::adapter
