#include "lib/startup.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "connector_commands/startup.hpp"
#include "connector_commands/state.hpp"
#include "connector_core/broker/app_handle.hpp"
#include "connector_core/oauth_coordinator.hpp"
#include "device_identity.hpp"
#include "env.hpp"
#include "lib/localhost_tls.hpp"
#include "logging/log.hpp"
#include "migration/cloud_token_refresh.hpp"
#include "secure_store.hpp"
#include "security/lifecycle.hpp"
#include "web_login/web_login.hpp"

namespace brindlecove::lib::startup {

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

void apply_tls_defaults(const std::optional<fs::path>& data_dir) {
    if (!data_dir)
        return;
    bool any_absent = false;
    for (auto name : kTlsVariables)
        any_absent = any_absent || !env::is_present(name);
    if (!any_absent)
        return;  // nothing to default: the files are not even made

    auto files = localhost_tls::ensure(*data_dir);
    if (!files) {
        logging::warn(logging::kRootTarget,
                      fmt::format("localhost TLS files unavailable: {}", files.error()));
        return;
    }
    for (auto name : kTlsVariables) {
        const fs::path& file = is_key_variable(name) ? files->key : files->cert;
        env::set_if_absent(name, file.string());
    }
}

void wire_services(const platform::AppHandle& app, StateManager& state, const Options& options) {
    // The platform's secret store, before anything that might reach it.
    if (options.secrets)
        secure_store::set_backend(options.secrets);

    // 8. Logging, with or without its files; its filter comes from the process environment
    //    alone, since the .env file is read only later.
    if (auto started = logging::init(resolved(app->app_data_dir()), options.log_bridge); !started) {
        logging::warn(logging::kRootTarget, started.error());
    }

    // 9. The start-up line.
    logging::info(logging::kRootTarget,
                  fmt::format("starting Brindlecove {} on {}", BRINDLECOVE_VERSION,
                              device_identity::kPlatformLabel));

    // 10. Local authentication and the wake observer come after step 14: see there.

    // 11. The broker's copy of the application handle; a handle stored before stays.
    connector_core::broker::app_handle::process_slot().set(app);

    // 12. Cloud token refresh, when the data directory resolves.
    if (auto data_dir = resolved(app->app_data_dir())) {
        migration::cloud_token_refresh::init(app, *data_dir);
    }

    // 13. The .env configuration.
    const auto config_dir = resolved(app->app_config_dir());
    const auto resources = env::bundled_resource_dir(resolved(app->resource_dir()));
    std::optional<fs::path> bundled_env;
    if (resources)
        bundled_env = *resources / "bundled.env";
    env::log_diagnostic(env::load(config_dir, bundled_env));

    // 14. The localhost certificate and key for the local sign-in callbacks.
    apply_tls_defaults(resolved(app->app_data_dir()));

    //     Local authentication, and the wake observer that sends security://system-resumed.
    //     The observer runs on a thread of its own that reads the environment (GLib does), and
    //     setenv under a running reader can crash it: so it starts only once the .env file and
    //     the TLS defaults have made the environment final.
    security::lifecycle::install(app, options.device_trust);

    // 15. The one sign-in coordinator, shared by the login commands and every adapter.
    auto coordinator = std::make_shared<connector_core::oauth_coordinator::OAuthCoordinator>();
    state.manage(std::make_shared<connector_commands::OAuthCoordinatorState>(
        connector_commands::OAuthCoordinatorState{coordinator}));

    // 16. TikTokPublishCancelState joins here with publishing.

    // 17. The web-login pairing state, with no challenge yet.
    state.manage(std::make_shared<web_login::WebLoginState>());

    // 18. The connector registry, when the data directory resolves.
    if (options.http)
        connector_commands::manage_connector_registry(state, *app, coordinator, options.http);
    else
        connector_commands::manage_connector_registry(state, *app, coordinator);
}

}  // namespace brindlecove::lib::startup
