/*
 * Builds the settings from the environment, checking the app id first and the port last, and stops
 * at the first fault. Nothing is remembered, so each call sees the current values.
 */
#include "connectors/instagram/config.hpp"

#include "connectors/framework/settings.hpp"

namespace brindlecove::connectors::instagram::config {

namespace settings = connectors::framework::settings;
using types::InstagramError;
using types::InstagramErrorKind;

std::expected<InstagramAppConfig, InstagramError> load_config() {
    InstagramAppConfig config;
    auto app_id = settings::setting("INSTAGRAM_META_APP_ID");
    if (!app_id) {
        return std::unexpected(InstagramError{InstagramErrorKind::ConfigMissing,
                                              std::string(types::messages::kAppIdMissing)});
    }
    config.app_id = std::move(*app_id);
    // An unset secret stays an empty optional and does not fail the load.
    config.app_secret = settings::setting("INSTAGRAM_META_APP_SECRET");
    auto port = settings::port_setting("INSTAGRAM_OAUTH_REDIRECT_PORT", kDefaultRedirectPort);
    if (!port)
        return std::unexpected(
            InstagramError{InstagramErrorKind::ConfigMissing, std::move(port.error())});
    config.redirect_port = *port;
    return config;
}

bool local_secret_present() {
    // Runs the whole load, so a missing app id or a refused port gives false even when the secret
    // is set.
    auto config = load_config();
    return config && config->app_secret.has_value();
}

}  // namespace brindlecove::connectors::instagram::config
