#pragma once

// The provider-neutral connector commands: list the enabled connectors and drive any enabled
// one by id through the connector interface.

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/error.hpp"
#include "connectors/framework/manifest.hpp"
#include "connectors/framework/registry.hpp"
#include "connectors/framework/settings_report.hpp"
#include "connectors/framework/state.hpp"
#include "connectors/framework/sync.hpp"
#include "platform/app_context.hpp"

namespace brindlecove::connectors::commands {

using framework::ConnectorRegistryState;
using framework::OAuthCoordinatorState;

template <typename T>
using Result = std::expected<T, connectors::framework::error::ConnectorError>;

// Copies of the manifests of the enabled connectors, in registration order.
std::vector<connectors::framework::manifest::ConnectorManifest> connector_list(
    const connectors::framework::registry::ConnectorRegistry& registry);

// The adapter registered under exactly `connector_id`, when it is enabled; otherwise
// NotConfigured ("no connector is registered with id …" / "the … connector is disabled"). Only
// `manifest` is called on the adapter.
Result<const connectors::framework::adapter::ConnectorAdapter*> require_enabled_connector(
    const connectors::framework::registry::ConnectorRegistry& registry,
    std::string_view connector_id);

// Runs the body of an asynchronous command (already on a worker of the pool) and answers its own
// result; a body that ends on an unhandled failure answers Internal, "internal task error: " and
// the failure's text.
template <typename Body>
auto catch_as_internal_error(Body&& body) -> std::invoke_result_t<Body&> {
    using R = std::invoke_result_t<Body&>;
    try {
        return body();
    } catch (const std::exception& failure) {
        return R(std::unexpect, connectors::framework::error::internal_task_error(failure.what()));
    } catch (...) {
        return R(std::unexpect,
                 connectors::framework::error::internal_task_error("unknown failure"));
    }
}

// Handlers of the command rows.
std::vector<connectors::framework::manifest::ConnectorManifest> connector_list_command(
    const ConnectorRegistryState& state);
Result<connectors::framework::sync::SyncState> connector_status(
    std::string connector_id, const ConnectorRegistryState& registry);
// The adapter's health; a cache file that is there but refused by the folder rule answers
// StorageUnavailable with the refusal (the file, why, the command), never an empty cache.
Result<connectors::framework::health::ConnectorHealth> connector_health(
    std::string connector_id, const ConnectorRegistryState& registry);
// Why the connector's settings do not load, in its own words, with the settings file the
// program reads them from; null when they load.
Result<std::optional<connectors::framework::settings_report::SettingsReport>>
connector_settings_problem(std::string connector_id, const platform::AppContext& app,
                           const ConnectorRegistryState& registry);
Result<connectors::framework::adapter::ConnectorState> connector_connect(
    std::string connector_id, const ConnectorRegistryState& registry);
Result<connectors::framework::adapter::ConnectorState> connector_restore(
    std::string connector_id, const ConnectorRegistryState& registry);
Result<connectors::framework::sync::SyncResult> connector_sync(
    std::string connector_id, const ConnectorRegistryState& registry);
Result<void> connector_disconnect(std::string connector_id, const ConnectorRegistryState& registry);

}  // namespace brindlecove::connectors::commands
