#pragma once

// The connector registry of start-up: every adapter that exists, constructed and registered in
// the fixed order, then managed for the commands.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "connector_core/adapter.hpp"
#include "connector_core/oauth_coordinator.hpp"
#include "connector_core/registry.hpp"
#include "lib/state_manager.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"

namespace brindlecove::connector_commands {

// Builds one adapter from a copy of the application data directory and the shared coordinator.
using AdapterFactory = std::function<std::unique_ptr<connector_core::adapter::ConnectorAdapter>(
    const std::filesystem::path& data_dir,
    const std::shared_ptr<connector_core::oauth_coordinator::OAuthCoordinator>& coordinator)>;

// The adapters of the program in registration order: facebook, instagram, threads, youtube,
// tiktok, x, spotify (each added with its connector), then the LinkedIn scaffold, last. The
// adapters that reach a provider make their HTTP clients with `http`.
std::vector<AdapterFactory> startup_adapters(
    std::shared_ptr<const support::http::ClientFactory> http =
        std::make_shared<const support::http::ClientFactory>(
            support::http::ClientFactory::production()));

// Constructs and registers the adapters in order. At the first refused registration it stops —
// the adapters after it are never constructed — and logs one ERROR event "connector registry:
// failed to register V2-native connectors: {}". Answers the registry with whatever was
// registered.
std::shared_ptr<connector_core::registry::ConnectorRegistry> register_adapters(
    std::span<const AdapterFactory> factories, const std::filesystem::path& data_dir,
    const std::shared_ptr<connector_core::oauth_coordinator::OAuthCoordinator>& coordinator);

// At start-up: when the application data directory resolves, registers the startup
// adapters and manages ConnectorRegistryState around the registry; otherwise manages nothing.
void manage_connector_registry(
    lib::StateManager& state, const platform::AppContext& app,
    const std::shared_ptr<connector_core::oauth_coordinator::OAuthCoordinator>& coordinator,
    std::shared_ptr<const support::http::ClientFactory> http =
        std::make_shared<const support::http::ClientFactory>(
            support::http::ClientFactory::production()));

}  // namespace brindlecove::connector_commands
