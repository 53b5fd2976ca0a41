#pragma once

// The two managed state objects through which commands reach the connector registry (with the
// registrations it was built from) and the sign-in coordinator. Start-up creates each once;
// they never change afterwards.

#include <memory>
#include <vector>

#include "connectors/framework/oauth_coordinator.hpp"
#include "connectors/framework/registration.hpp"
#include "connectors/framework/registry.hpp"

namespace brindlecove::connectors::framework {

// The process's one registry, complete and read-only once managed. Managed only when the
// application data directory resolved at start-up.
struct ConnectorRegistryState {
    std::shared_ptr<const registry::ConnectorRegistry> registry;
    // Every connector's registration, adapter or not, in start-up order; null counts as none.
    std::shared_ptr<const std::vector<registration::Registration>> registrations;
};

// The process's one sign-in coordinator, the same object every provider adapter holds.
struct OAuthCoordinatorState {
    std::shared_ptr<oauth_coordinator::OAuthCoordinator> coordinator;
};

}  // namespace brindlecove::connectors::framework
