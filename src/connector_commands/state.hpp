#pragma once

// The two managed state objects through which commands reach the connector registry and the
// sign-in coordinator. Start-up creates each once; they never change afterwards.

#include <memory>

#include "connector_core/oauth_coordinator.hpp"
#include "connector_core/registry.hpp"

namespace brindlecove::connector_commands {

// The process's one registry, complete and read-only once managed. Managed only when the
// application data directory resolved at start-up.
struct ConnectorRegistryState {
    std::shared_ptr<const connector_core::registry::ConnectorRegistry> registry;
};

// The process's one sign-in coordinator, the same object every provider adapter holds.
struct OAuthCoordinatorState {
    std::shared_ptr<connector_core::oauth_coordinator::OAuthCoordinator> coordinator;
};

}  // namespace brindlecove::connector_commands
