/*
 * Builds the app configuration from the settings and words what is wrong with them. `load_config`
 * checks the app id, then the secret, then the redirect, and stops at the first failure;
 * `settings_problem` reuses it for its message, while `missing_settings` looks at the id and
 * secret independently.
 */
#include "connectors/facebook_personal/config.hpp"

#include "connectors/framework/settings.hpp"

namespace brindlecove::connectors::facebook_personal::config {

namespace settings = connectors::framework::settings;
using types::FacebookPersonalError;
using types::FacebookPersonalErrorKind;

namespace {

constexpr std::string_view kAppIdMissing =
    "FACEBOOK_PERSONAL_APP_ID is not configured. Copy .env.example to .env at the project root "
    "and set your dedicated Facebook Personal App's App ID.";
constexpr std::string_view kSecretMissing =
    "Facebook Personal is not configured in this build: FACEBOOK_PERSONAL_APP_SECRET is "
    "missing. Sign in needs the app secret, which release builds do not carry.";

// All failures of `load_config` go through here and so share one kind; the message alone tells
// them apart.
FacebookPersonalError config_missing(std::string message) {
    return {FacebookPersonalErrorKind::ConfigMissing, std::move(message)};
}

}  // namespace

std::optional<std::string> non_empty_env(std::string_view name) {
    return settings::setting(name);
}

// With both id and secret unset, the error names just the id, since the secret is not looked at
// yet.
std::expected<FacebookPersonalAppConfig, FacebookPersonalError> load_config() {
    FacebookPersonalAppConfig config;
    auto app_id = non_empty_env("FACEBOOK_PERSONAL_APP_ID");
    if (!app_id)
        return std::unexpected(config_missing(std::string(kAppIdMissing)));
    config.app_id = std::move(*app_id);
    auto app_secret = non_empty_env("FACEBOOK_PERSONAL_APP_SECRET");
    if (!app_secret)
        return std::unexpected(config_missing(std::string(kSecretMissing)));
    config.app_secret = std::move(*app_secret);
    auto redirect = settings::load_redirect(
        {.prefix = "FACEBOOK_PERSONAL",
         .default_port = kDefaultRedirectPort,
         .default_https = true,
         .host_clause = "this must match the redirect callback URL registered in the Facebook "
                        "Personal App Dashboard exactly.",
         .port_example = "https://localhost:53685/callback"});
    if (!redirect)
        return std::unexpected(config_missing(std::move(redirect.error())));
    // URI, port and https flag come from the same parsed redirect and must be kept in step.
    config.redirect_uri = std::move(redirect->redirect_uri);
    config.redirect_port = redirect->redirect_port;
    config.is_https = redirect->https;
    if (redirect->tls_files)
        config.tls = TlsPaths{std::move(redirect->tls_files->cert_path),
                              std::move(redirect->tls_files->key_path)};
    return config;
}

std::optional<std::string> settings_problem() {
    auto loaded = load_config();
    if (loaded)
        return std::nullopt;
    return std::move(loaded.error().message);
}

// The redirect URI is not listed because it has a default and may stay unset.
std::vector<std::string> missing_settings() {
    return settings::unset({"FACEBOOK_PERSONAL_APP_ID", "FACEBOOK_PERSONAL_APP_SECRET"});
}

}  // namespace brindlecove::connectors::facebook_personal::config
