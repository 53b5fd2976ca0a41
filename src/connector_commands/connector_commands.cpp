/*
 * Lists the enabled connectors and runs one operation on a connector chosen by id. Commands that
 * take an id pass a small lambda to with_connector, which finds the adapter through
 * require_enabled_connector and then calls the lambda on it. Lookup and operation both run inside
 * run_blocking, so a refused id, an adapter's own error and a thrown exception reach the caller
 * through the same Result. The listing takes no id and goes straight to the registry.
 */
#include "connector_commands/connector_commands.hpp"

namespace brindlecove::connector_commands {

namespace adapter = connector_core::adapter;
namespace error = connector_core::error;

namespace {

// Resolves the id on the worker and calls one operation of the adapter.
template <typename Operation>
auto with_connector(const ConnectorRegistryState& state, const std::string& connector_id,
                    Operation operation)
    -> std::invoke_result_t<Operation&, const adapter::ConnectorAdapter&> {
    // The body captures by reference, which holds because run_blocking calls it before returning.
    // Its return type is spelled out since it returns both std::unexpected and the operation's
    // result, which deduction could not unite.
    return run_blocking(
        [&]() -> std::invoke_result_t<Operation&, const adapter::ConnectorAdapter&> {
            auto connector = require_enabled_connector(*state.registry, connector_id);
            if (!connector) {
                return std::unexpected(std::move(connector).error());
            }
            // The first star opens the Result, the second follows the adapter pointer; neither is
            // reached unless the lookup succeeded.
            return operation(**connector);
        });
}

}  // namespace

std::vector<connector_core::manifest::ConnectorManifest> connector_list(
    const connector_core::registry::ConnectorRegistry& registry) {
    std::vector<connector_core::manifest::ConnectorManifest> enabled;
    for (const adapter::ConnectorAdapter* connector : registry.list()) {
        const auto& manifest = connector->manifest();
        if (manifest.enabled) {
            enabled.push_back(manifest);
        }
    }
    return enabled;
}

Result<const adapter::ConnectorAdapter*> require_enabled_connector(
    const connector_core::registry::ConnectorRegistry& registry, std::string_view connector_id) {
    const adapter::ConnectorAdapter* connector = registry.get(connector_id);
    // The null check has to come first, because the enabled flag is read from the adapter's own
    // manifest. An unknown id and a disabled connector thus give different errors.
    if (connector == nullptr) {
        return std::unexpected(error::not_registered(connector_id));
    }
    if (!connector->manifest().enabled) {
        return std::unexpected(error::connector_disabled(connector_id));
    }
    // Borrowed from the registry: the caller must not delete it or keep it longer than the
    // registry lives.
    return connector;
}

std::vector<connector_core::manifest::ConnectorManifest> connector_list_command(
    const ConnectorRegistryState& state) {
    return connector_list(*state.registry);
}

Result<connector_core::sync::SyncState> connector_status(std::string connector_id,
                                                         const ConnectorRegistryState& registry) {
    // The lambda names Result as its return type to wrap a plain value, since with_connector needs
    // an expected type to carry lookup errors. The whole health report is fetched for this one
    // field.
    return with_connector(
        registry, connector_id,
        [](const adapter::ConnectorAdapter& c) -> Result<connector_core::sync::SyncState> {
            return c.health().connection_state;
        });
}

Result<connector_core::health::ConnectorHealth> connector_health(
    std::string connector_id, const ConnectorRegistryState& registry) {
    return with_connector(
        registry, connector_id,
        [](const adapter::ConnectorAdapter& c) -> Result<connector_core::health::ConnectorHealth> {
            return c.health();
        });
}

Result<adapter::ConnectorState> connector_connect(std::string connector_id,
                                                  const ConnectorRegistryState& registry) {
    return with_connector(registry, connector_id,
                          [](const adapter::ConnectorAdapter& c) { return c.connect(); });
}

Result<adapter::ConnectorState> connector_restore(std::string connector_id,
                                                  const ConnectorRegistryState& registry) {
    return with_connector(registry, connector_id,
                          [](const adapter::ConnectorAdapter& c) { return c.try_restore(); });
}

Result<connector_core::sync::SyncResult> connector_sync(std::string connector_id,
                                                        const ConnectorRegistryState& registry) {
    return with_connector(registry, connector_id,
                          [](const adapter::ConnectorAdapter& c) { return c.sync(); });
}

Result<void> connector_disconnect(std::string connector_id,
                                  const ConnectorRegistryState& registry) {
    return with_connector(registry, connector_id,
                          [](const adapter::ConnectorAdapter& c) { return c.disconnect(); });
}

}  // namespace brindlecove::connector_commands
