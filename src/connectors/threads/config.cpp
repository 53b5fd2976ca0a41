/*
 * Reads the connector's settings through the shared settings helpers and assembles them into one
 * checked value. Nothing is kept between calls, so a changed variable takes effect at the next
 * load.
 */
#include "connectors/threads/config.hpp"

#include <utility>

namespace brindlecove::connectors::threads::config {

namespace settings = connectors::framework::settings;
using types::ThreadsError;
using types::ThreadsErrorKind;

settings::RedirectSettings ThreadsAppConfig::redirect() const {
    return {.redirect_uri = redirect_uri,
            .redirect_port = redirect_port,
            .https = https,
            .tls_files = tls_files};
}

std::optional<std::string> non_empty_env(std::string_view name) {
    return settings::setting(name);
}

std::expected<settings::RedirectSettings, std::string> parse_redirect_uri() {
    return settings::load_redirect(kRedirectWording);
}

// Checks stop at the first fault, so with both the id and the secret unset the message names the
// id only; missing_settings reports the two together.
std::expected<ThreadsAppConfig, ThreadsError> load_config() {
    const auto missing = [](std::string_view message) {
        return std::unexpected(ThreadsError{ThreadsErrorKind::ConfigMissing, std::string(message)});
    };
    auto app_id = non_empty_env("THREADS_APP_ID");
    if (!app_id)
        return missing(types::messages::kAppIdMissing);
    auto app_secret = non_empty_env("THREADS_APP_SECRET");
    if (!app_secret)
        return missing(types::messages::kAppSecretMissing);
    // A malformed redirect setting is reported as ConfigMissing too, with the settings helper's
    // own message, so callers handle one kind for every configuration fault.
    auto redirect = parse_redirect_uri();
    if (!redirect)
        return missing(redirect.error());
    return ThreadsAppConfig{.app_id = std::move(*app_id),
                            .app_secret = std::move(*app_secret),
                            .redirect_uri = std::move(redirect->redirect_uri),
                            .tls_files = std::move(redirect->tls_files),
                            .redirect_port = redirect->redirect_port,
                            .https = redirect->https};
}

// Leaves the redirect settings out because they have defaults and are never required.
std::vector<std::string> missing_settings() {
    return settings::unset({"THREADS_APP_ID", "THREADS_APP_SECRET"});
}

}  // namespace brindlecove::connectors::threads::config
