#pragma once

// The Spotify connector behind the connector interface, over the same flows as the Spotify
// commands. It decides only how the connector describes itself, judges its health from local
// state, counts a sync's lists, reports its warnings and maps SpotifyError onto ConnectorError.

#include <memory>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/spotify/types.hpp"
#include "support/clock.hpp"

namespace brindlecove::connectors::spotify::adapter {

// The ConnectorError of a Spotify failure: the kind by the framework's table, message unchanged.
connectors::framework::error::ConnectorError to_connector_error(types::SpotifyError failure);

// The adapter with the Spotify manifest over `context`; touches nothing and cannot fail.
std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::spotify::adapter
