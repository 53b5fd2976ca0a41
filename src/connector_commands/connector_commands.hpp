#pragma once

// The provider-neutral connector commands: list the enabled connectors and drive any enabled
// one by id through the connector interface.

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "connector_commands/state.hpp"
#include "connector_core/adapter.hpp"
#include "connector_core/error.hpp"
#include "connector_core/manifest.hpp"
#include "connector_core/registry.hpp"
#include "connector_core/sync.hpp"

namespace brindlecove::connector_commands {

template <typename T>
using Result = std::expected<T, connector_core::error::ConnectorError>;

// Copies of the manifests of the enabled connectors, in registration order.
std::vector<connector_core::manifest::ConnectorManifest> connector_list(
    const connector_core::registry::ConnectorRegistry& registry);

// The adapter registered under exactly `connector_id`, when it is enabled; otherwise
// NotConfigured ("no connector is registered with id …" / "the … connector is disabled"). Only
// `manifest` is called on the adapter.
Result<const connector_core::adapter::ConnectorAdapter*> require_enabled_connector(
    const connector_core::registry::ConnectorRegistry& registry, std::string_view connector_id);

// Runs the body of an asynchronous command and answers its own result. The dispatcher already
// runs asynchronous commands on the blocking worker pool, so the body runs right here on that
// worker; a body that ends on an unhandled failure answers Internal, "internal task error: "
// and the failure's text.
template <typename Body>
auto run_blocking(Body&& body) -> std::invoke_result_t<Body&> {
    using R = std::invoke_result_t<Body&>;
    try {
        return body();
    } catch (const std::exception& failure) {
        return R(std::unexpect, connector_core::error::internal_task_error(failure.what()));
    } catch (...) {
        return R(std::unexpect, connector_core::error::internal_task_error("unknown failure"));
    }
}

// Handlers of the command rows.
std::vector<connector_core::manifest::ConnectorManifest> connector_list_command(
    const ConnectorRegistryState& state);
Result<connector_core::sync::SyncState> connector_status(std::string connector_id,
                                                         const ConnectorRegistryState& registry);
Result<connector_core::health::ConnectorHealth> connector_health(
    std::string connector_id, const ConnectorRegistryState& registry);
Result<connector_core::adapter::ConnectorState> connector_connect(
    std::string connector_id, const ConnectorRegistryState& registry);
Result<connector_core::adapter::ConnectorState> connector_restore(
    std::string connector_id, const ConnectorRegistryState& registry);
Result<connector_core::sync::SyncResult> connector_sync(std::string connector_id,
                                                        const ConnectorRegistryState& registry);
Result<void> connector_disconnect(std::string connector_id, const ConnectorRegistryState& registry);

}  // namespace brindlecove::connector_commands
