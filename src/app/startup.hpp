#pragma once

// The wiring of the services between building the application and running its event loop:
// logging and the start-up line, the broker's application handle, cloud token refresh, the .env
// configuration, the localhost TLS defaults, then (once the environment no longer changes) local
// authentication and the wake observer, the managed state objects and the connector registry.
// Everything runs on the main thread before any window exists, so the page's first command finds
// every service in place.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "commands/state_manager.hpp"
#include "connectors/framework/oauth_coordinator.hpp"
#include "connectors/framework/registration.hpp"
#include "platform/app_context.hpp"
#include "platform/device_trust.hpp"
#include "runtime/logging/pipeline.hpp"
#include "runtime/services.hpp"
#include "support/http.hpp"

namespace brindlecove::app::startup {

struct Options {
    // The process's services (app::build_services), published before any service can use
    // them; null: services for `app` with the secret backend already in place and production
    // HTTP clients.
    std::shared_ptr<const runtime::Services> services;
    // Forwards the platform libraries' own log records into the pipeline; none without them.
    runtime::logging::LibraryBridge log_bridge;
    // Local authentication and resume notifications (polkit and logind on Linux); either may
    // be missing.
    platform::DeviceTrustLayer device_trust;
};

// The services in their fixed order, the two halves below one after the other. `state`
// receives the managed state objects.
void wire_services(const platform::AppHandle& app, brindlecove::commands::StateManager& state,
                   const Options& options = {});

// The first half, which makes the process environment final: publishes the services, starts
// logging and logs the start-up line, loads the .env configuration and sets the localhost TLS
// defaults. The application runs it before GTK and WebKit start, since their threads read the
// environment and setenv beside a reader can crash it.
void settle_environment(const platform::AppHandle& app, const Options& options = {});

// The second half, once the environment is final: local authentication and the wake observer,
// the managed state objects and the connector registry.
void wire_after_environment(const platform::AppHandle& app,
                            brindlecove::commands::StateManager& state,
                            const Options& options = {});

// Step 18: when the application data directory resolves, builds the registry from the
// registrations' adapters and manages ConnectorRegistryState around it (with the registrations,
// for local account-data clearing); otherwise manages nothing, and when the directory was
// refused by the trust rule (its error carries the refusal) records its text as the answer of
// the commands that need the registry.
void manage_connector_registry(
    brindlecove::commands::StateManager& state, const platform::AppContext& app,
    const std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator>& coordinator,
    std::span<const connectors::framework::registration::Registration> registrations,
    std::shared_ptr<const support::http::ClientFactory> http);

// Points each of `variables` (the TLS certificate and key variables of the local sign-in
// callbacks, by the connectors' registrations: a name ending in _KEY_PATH is a key's) that is
// absent from the environment at this installation's localhost certificate or key, making them
// first when needed. A variable that
// is present keeps its value, even an empty one. Without a data directory nothing is set. It
// runs on the main thread and never waits: a pair that cannot be made now (its lock held by
// another program) is logged with the holder, and nothing is set.
void apply_tls_defaults(const std::optional<std::filesystem::path>& data_dir,
                        std::span<const std::string_view> variables);

}  // namespace brindlecove::app::startup
