/*
 * Carries out the page's connector commands by finding an adapter in the registry and calling one
 * operation on it. The commands that take an id go through with_connector, which refuses unknown
 * and disabled connectors before the operation runs and turns exceptions into Internal errors. The
 * listing walks the registry directly and keeps the enabled manifests.
 */
#include "connectors/commands/connector_commands.hpp"

namespace brindlecove::connectors::commands {

namespace adapter = connectors::framework::adapter;
namespace error = connectors::framework::error;

namespace {

// Resolves the id on the worker and calls one operation of the adapter.
template <typename Operation>
auto with_connector(const ConnectorRegistryState& state, const std::string& connector_id,
                    Operation operation)
    -> std::invoke_result_t<Operation&, const adapter::ConnectorAdapter&> {
    // The lookup runs inside the guarded body as well, so an exception from the registry or the
    // manifest becomes an Internal error just as one from the operation does. The operation must
    // return a Result, because both the refusal and the caught exception are returned through its
    // type.
    return catch_as_internal_error(
        [&]() -> std::invoke_result_t<Operation&, const adapter::ConnectorAdapter&> {
            auto connector = require_enabled_connector(*state.registry, connector_id);
            if (!connector) {
                return std::unexpected(std::move(connector).error());
            }
            // The first star unwraps the Result, the second the adapter pointer, which
            // require_enabled_connector never returns as null.
            return operation(**connector);
        });
}

}  // namespace

std::vector<connectors::framework::manifest::ConnectorManifest> connector_list(
    const connectors::framework::registry::ConnectorRegistry& registry) {
    // Holds copies, so the answer does not depend on the registry once returned. With three
    // connectors of which the second is disabled, it holds the first and the third, in that order.
    std::vector<connectors::framework::manifest::ConnectorManifest> enabled;
    for (const adapter::ConnectorAdapter* connector : registry.list()) {
        const auto& manifest = connector->manifest();
        if (manifest.enabled) {
            enabled.push_back(manifest);
        }
    }
    return enabled;
}

Result<const adapter::ConnectorAdapter*> require_enabled_connector(
    const connectors::framework::registry::ConnectorRegistry& registry,
    std::string_view connector_id) {
    const adapter::ConnectorAdapter* connector = registry.get(connector_id);
    // Must come before the enabled check, which calls through the pointer.
    if (connector == nullptr) {
        return std::unexpected(error::not_registered(connector_id));
    }
    // A disabled connector stays in the registry but is refused here, so the commands that take an
    // id cannot reach its connect, sync or disconnect.
    if (!connector->manifest().enabled) {
        return std::unexpected(error::connector_disabled(connector_id));
    }
    return connector;
}

std::vector<connectors::framework::manifest::ConnectorManifest> connector_list_command(
    const ConnectorRegistryState& state) {
    return connector_list(*state.registry);
}

Result<connectors::framework::sync::SyncState> connector_status(
    std::string connector_id, const ConnectorRegistryState& registry) {
    return with_connector(
        registry, connector_id,
        [](const adapter::ConnectorAdapter& c) -> Result<connectors::framework::sync::SyncState> {
            // Takes only the connection state and does not look at cache_refusal, so the status is
            // still answered when connector_health reports StorageUnavailable for the same
            // adapter.
            return c.health().connection_state;
        });
}

Result<connectors::framework::health::ConnectorHealth> connector_health(
    std::string connector_id, const ConnectorRegistryState& registry) {
    return with_connector(registry, connector_id,
                          [](const adapter::ConnectorAdapter& c)
                              -> Result<connectors::framework::health::ConnectorHealth> {
                              // A copy of the adapter's health, so the refusal text can be moved
                              // out below without changing what the adapter holds.
                              auto health = c.health();
                              // A cache that is there but refused is not an empty one: the card
                              // says which file, why, and the command that puts it right.
                              if (health.cache_refusal)
                                  return std::unexpected(error::ConnectorError{
                                      error::ConnectorErrorKind::StorageUnavailable,
                                      std::move(*health.cache_refusal)});
                              return health;
                          });
}

Result<std::optional<connectors::framework::settings_report::SettingsReport>>
connector_settings_problem(std::string connector_id, const platform::AppContext& app,
                           const ConnectorRegistryState& registry) {
    using Report = std::optional<connectors::framework::settings_report::SettingsReport>;
    // The lambda may hold the application by reference because with_connector calls it before
    // returning. A connector whose settings load answers an empty optional, which is a success and
    // not an error.
    return with_connector(registry, connector_id,
                          [&app](const adapter::ConnectorAdapter& c) -> Result<Report> {
                              return connectors::framework::settings_report::report(
                                  c.settings_problem(), app, c.missing_settings());
                          });
}

Result<adapter::ConnectorState> connector_connect(std::string connector_id,
                                                  const ConnectorRegistryState& registry) {
    // The adapter's own result, error included, is passed on unchanged; only the refusals and the
    // Internal error are added around it. The same holds for restore, sync and disconnect below.
    return with_connector(registry, connector_id,
                          [](const adapter::ConnectorAdapter& c) { return c.connect(); });
}

Result<adapter::ConnectorState> connector_restore(std::string connector_id,
                                                  const ConnectorRegistryState& registry) {
    return with_connector(registry, connector_id,
                          [](const adapter::ConnectorAdapter& c) { return c.try_restore(); });
}

Result<connectors::framework::sync::SyncResult> connector_sync(
    std::string connector_id, const ConnectorRegistryState& registry) {
    return with_connector(registry, connector_id,
                          [](const adapter::ConnectorAdapter& c) { return c.sync(); });
}

Result<void> connector_disconnect(std::string connector_id,
                                  const ConnectorRegistryState& registry) {
    return with_connector(registry, connector_id,
                          [](const adapter::ConnectorAdapter& c) { return c.disconnect(); });
}

}  // namespace brindlecove::connectors::commands
