/*
 * Builds the application's shared objects in two steps. build_services fills one Services object,
 * and assemble sets a command table, a state manager and a dispatcher over it. The Core and its
 * dispatcher share one StateManager, so objects that start-up manages after assembly reach the
 * instance the dispatcher already holds.
 */
#include "app/assembly.hpp"

#include <utility>

#include "app/command_table.hpp"
#include "connectors/all.hpp"

namespace brindlecove::app {

support::WorkerPool& process_pool() {
    // Created on the first call, with the one-time initialisation of a local static; only a
    // pointer is static, so exit runs no destructor for the pool.
    static support::WorkerPool* const pool = new support::WorkerPool();
    return *pool;
}

std::shared_ptr<const runtime::Services> build_services(
    const platform::AppHandle& app, std::shared_ptr<platform::SecretBackend> secrets,
    std::shared_ptr<const support::http::ClientFactory> http) {
    auto services = std::make_shared<runtime::Services>();
    services->secrets = std::move(secrets);
    services->http = http ? std::move(http)
                          : std::make_shared<const support::http::ClientFactory>(
                                support::http::ClientFactory::production());
    services->pool = &process_pool();
    if (auto data_dir = app->app_data_dir())
        services->data_dir = std::move(*data_dir);
    services->app = app;
    services->account_readers =
        connectors::framework::registration::cache_readers(connectors::all());
    services->paired_providers =
        connectors::framework::registration::paired_providers(connectors::all());
    services->paired_identity_types =
        connectors::framework::registration::paired_identity_types(connectors::all());
    return services;
}

Core assemble(std::shared_ptr<const runtime::Services> services) {
    auto table = std::make_shared<const brindlecove::commands::CommandTable>(build_command_table());
    auto state = std::make_shared<brindlecove::commands::StateManager>();
    // Reads services, which is moved only in the return below; its pool pointer must not be null
    // here.
    auto dispatcher = std::make_shared<const brindlecove::commands::Dispatcher>(
        std::move(table), state, services->app, services->http, *services->pool);
    return {std::move(services), std::move(state), std::move(dispatcher)};
}

}  // namespace brindlecove::app
