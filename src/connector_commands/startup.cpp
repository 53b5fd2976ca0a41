/*
 * Builds the connector registry for start-up. manage_connector_registry resolves the data
 * directory, takes the ordered factories from startup_adapters, lets register_adapters run them,
 * and stores the result in the state manager for the commands. Factories delay construction, so an
 * adapter is built only when its turn to register comes.
 */
#include "connector_commands/startup.hpp"

#include <fmt/format.h>

#include "connector_commands/state.hpp"
#include "connectors_v2/linkedin.hpp"
#include "connectors_v2/youtube.hpp"
#include "logging/log.hpp"

namespace brindlecove::connector_commands {

namespace registry = connector_core::registry;
using connector_core::oauth_coordinator::OAuthCoordinator;

std::vector<AdapterFactory> startup_adapters(
    std::shared_ptr<const support::http::ClientFactory> http) {
    // The first factory keeps its own share of http, so it can still be called after this function
    // returns; the second uses none of its arguments.
    return {
        [http](const std::filesystem::path& data_dir,
               const std::shared_ptr<OAuthCoordinator>& coordinator) {
            return std::unique_ptr<connector_core::adapter::ConnectorAdapter>(
                connectors_v2::youtube::build(data_dir, coordinator, http));
        },
        [](const std::filesystem::path&, const std::shared_ptr<OAuthCoordinator>&) {
            return std::unique_ptr<connector_core::adapter::ConnectorAdapter>(
                connectors_v2::linkedin::build());
        },
    };
}

std::shared_ptr<registry::ConnectorRegistry> register_adapters(
    std::span<const AdapterFactory> factories, const std::filesystem::path& data_dir,
    const std::shared_ptr<OAuthCoordinator>& coordinator) {
    auto connectors = std::make_shared<registry::ConnectorRegistry>();
    for (const AdapterFactory& factory : factories) {
        // The new adapter passes straight to the registry. With the two startup factories, a
        // refusal of the first leaves the registry empty and a refusal of the second leaves just
        // the first.
        if (auto added = connectors->add(factory(data_dir, coordinator)); !added) {
            logging::error(logging::kRootTarget,
                           fmt::format("connector registry: failed to register V2-native "
                                       "connectors: {}",
                                       added.error().message()));
            break;
        }
    }
    return connectors;
}

void manage_connector_registry(lib::StateManager& state, const platform::AppContext& app,
                               const std::shared_ptr<OAuthCoordinator>& coordinator,
                               std::shared_ptr<const support::http::ClientFactory> http) {
    const platform::PathResult data_dir = app.app_data_dir();
    // Returns without a log entry, and before any factory exists, since the factories need a
    // directory to be called with.
    if (!data_dir) {
        return;
    }
    const std::vector<AdapterFactory> factories = startup_adapters(std::move(http));
    state.manage(std::make_shared<ConnectorRegistryState>(
        ConnectorRegistryState{register_adapters(factories, *data_dir, coordinator)}));
}

}  // namespace brindlecove::connector_commands
