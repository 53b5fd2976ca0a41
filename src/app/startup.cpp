#include "app/startup.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/assembly.hpp"
#include "connectors/all.hpp"
#include "connectors/framework/oauth_coordinator.hpp"
#include "connectors/framework/state.hpp"
#include "connectors/tiktok/publish_run_commands.hpp"
#include "device_trust/lifecycle.hpp"
#include "device_trust/pairing.hpp"
#include "runtime/device_identity.hpp"
#include "runtime/env.hpp"
#include "runtime/folder_trust.hpp"
#include "runtime/localhost_tls.hpp"
#include "runtime/logging/log.hpp"
#include "runtime/services.hpp"
#include "support/file_lock.hpp"

namespace brindlecove::app::startup {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> resolved(const platform::PathResult& path) {
    if (!path)
        return std::nullopt;  // dropped without a report
    return *path;
}

bool is_key_variable(std::string_view name) {
    return name.ends_with("_KEY_PATH");
}

}  // namespace

void apply_tls_defaults(const std::optional<fs::path>& data_dir,
                        std::span<const std::string_view> variables) {
    if (!data_dir)
        return;
    bool any_absent = false;
    for (auto name : variables)
        any_absent = any_absent || !runtime::env::is_present(name);
    if (!any_absent)
        return;  // nothing to default: the files are not even made

    // On the main thread: a lock another program holds is refused at once, never waited on (a
    // window waiting on it would not appear); the next start makes the pair.
    auto files = runtime::localhost_tls::ensure(*data_dir, support::file_lock::Wait::none);
    if (!files) {
        runtime::logging::warn(runtime::logging::kRootTarget,
                               fmt::format("localhost TLS files unavailable: {}", files.error()));
        return;
    }
    for (auto name : variables) {
        const fs::path& file = is_key_variable(name) ? files->key : files->cert;
        runtime::env::set_if_absent(name, file.string());
    }
}

void settle_environment(const platform::AppHandle& app, const Options& options) {
    // The process's services, published once before anything reaches them: the platform's
    // secret store, the application handle (the broker's, step 11, and cloud token refresh's,
    // step 12), the data directory, the connectors' cache readers, the worker pool and the HTTP
    // clients.
    const std::shared_ptr<const runtime::Services> services =
        options.services ? options.services
                         : build_services(app, runtime::services()->secrets, nullptr);
    (void)runtime::publish(services);
    //    What the folders' trust rule narrows from now on goes to the log.
    runtime::folder_trust::log_narrowing();

    // 8. Logging, with or without its files; its filter comes from the process environment
    //    alone, since the .env file is read only later.
    //    A log file that cannot be used is said on standard error too, where the person can
    //    read it: the log that would hold it is what is missing. (Without a data folder, its
    //    own refusal is said below.)
    if (auto started = runtime::logging::init(resolved(app->app_data_dir()), options.log_bridge);
        !started) {
        runtime::logging::warn(runtime::logging::kRootTarget, started.error());
        if (app->app_data_dir())
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                         started.error().c_str());
    }

    // 9. The start-up line.
    runtime::logging::info(runtime::logging::kRootTarget,
                           fmt::format("starting Brindlecove {} on {}", BRINDLECOVE_VERSION,
                                       runtime::device_identity::kPlatformLabel));

    //    After it, a data or configuration folder that cannot be used (unresolvable, or
    //    refused because another user owns it or may write to it), with its reason; the
    //    program goes on without it. A refused folder is the user's to put right, and without
    //    the data folder there is no log file to read the reason in: it goes to standard error
    //    as well.
    for (const platform::PathResult& dir : {app->app_data_dir(), app->app_config_dir()}) {
        if (dir)
            continue;
        runtime::logging::warn(runtime::logging::kRootTarget, dir.error().text);
        if (dir.error().refusal)
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                         dir.error().text.c_str());
    }
    //    Every entry of those folders that the trust rule refuses, named at once with its fix,
    //    rather than one per start as each is reached.
    //    A data or configuration folder that was refused itself is named among them.
    std::vector<runtime::folder_trust::Folder> folders;
    const auto look_at = [&folders](const platform::PathResult& dir,
                                    support::owned_entry::Owners owners) {
        if (dir)
            folders.push_back({*dir, owners});
        else if (const auto& refusal = dir.error().refusal)
            folders.push_back({refusal->entry, owners, *refusal});
    };
    look_at(app->app_data_dir(), support::owned_entry::Owners::user);
    look_at(app->app_config_dir(), support::owned_entry::Owners::user_or_root);
    (void)runtime::folder_trust::scan_at_start(folders);

    // 10. Local authentication and the wake observer come after step 14: see there.

    // 11-12. The broker's application handle and cloud token refresh's handle and data
    //        directory are members of the services published above.

    // 13. The .env configuration.
    const auto config_dir = resolved(app->app_config_dir());
    const auto resources = runtime::env::bundled_resource_dir(resolved(app->resource_dir()));
    std::optional<fs::path> bundled_env;
    if (resources)
        bundled_env = *resources / "bundled.env";
    //     Each connector's registration names the settings its sign-in cannot start without.
    const auto required = connectors::framework::registration::required_settings(connectors::all());
    runtime::env::log_diagnostic(
        runtime::env::load(config_dir, bundled_env,
                           app->development_run() ? runtime::env::RunKind::development
                                                  : runtime::env::RunKind::installed),
        required);

    // 14. The localhost certificate and key for the local sign-in callbacks, for the variables
    //     the registrations name.
    apply_tls_defaults(resolved(app->app_data_dir()),
                       connectors::framework::registration::tls_variables(connectors::all()));
}

void wire_after_environment(const platform::AppHandle& app,
                            brindlecove::commands::StateManager& state, const Options& options) {
    const std::shared_ptr<const runtime::Services> services =
        options.services ? options.services : runtime::services();

    //     Local authentication, and the wake observer that sends security://system-resumed.
    //     The observer runs on a thread of its own that reads the environment (GLib does), and
    //     setenv under a running reader can crash it: so it starts only once the .env file and
    //     the TLS defaults have made the environment final.
    device_trust::lifecycle::install(app, options.device_trust);

    // 15. The one sign-in coordinator, shared by the login commands and every adapter.
    auto coordinator =
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>();
    state.manage(std::make_shared<connectors::framework::OAuthCoordinatorState>(
        connectors::framework::OAuthCoordinatorState{coordinator}));

    // 16. The register of TikTok publishing's cancel flags, empty.
    state.manage(std::make_shared<connectors::tiktok::commands::TikTokPublishCancelState>());

    // 17. The web-login pairing state, with no challenge yet.
    state.manage(std::make_shared<device_trust::pairing::WebLoginState>());

    // 18. The connector registry, when the data directory resolves.
    manage_connector_registry(state, *app, coordinator, connectors::all(), services->http);
}

void wire_services(const platform::AppHandle& app, brindlecove::commands::StateManager& state,
                   const Options& options) {
    settle_environment(app, options);
    wire_after_environment(app, state, options);
}

void manage_connector_registry(
    brindlecove::commands::StateManager& state, const platform::AppContext& app,
    const std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator>& coordinator,
    std::span<const connectors::framework::registration::Registration> registrations,
    std::shared_ptr<const support::http::ClientFactory> http) {
    const platform::PathResult data_dir = app.app_data_dir();
    if (!data_dir) {
        // A refused folder is named, with why, by every command that needs the registry.
        if (data_dir.error().refusal)
            state.manage_unavailable<connectors::framework::ConnectorRegistryState>(
                data_dir.error().text);
        return;
    }
    namespace registration = connectors::framework::registration;
    auto registry = registration::build_registry(
        registrations, registration::AdapterContext{*data_dir, coordinator, std::move(http)});
    state.manage(std::make_shared<connectors::framework::ConnectorRegistryState>(
        connectors::framework::ConnectorRegistryState{
            std::move(registry), std::make_shared<const std::vector<registration::Registration>>(
                                     registrations.begin(), registrations.end())}));
}

}  // namespace brindlecove::app::startup
