/*
 * Builds the connector's settings from environment variables, checking the client key before the
 * redirect settings, so with both at fault the missing key is reported. The first fault ends the
 * load as ConfigMissing.
 */
#include "connectors/tiktok/config.hpp"

namespace brindlecove::connectors::tiktok::config {

namespace settings = framework::settings;
using types::TikTokError;
using types::TikTokErrorKind;

std::optional<std::string> non_empty_env(std::string_view name) {
    return settings::setting(name);
}

std::expected<settings::RedirectSettings, std::string> parse_redirect_uri() {
    return settings::load_redirect(kRedirectWording);
}

std::expected<TikTokAppConfig, TikTokError> load_config() {
    auto client_key = non_empty_env("TIKTOK_CLIENT_KEY");
    if (!client_key) {
        return std::unexpected(TikTokError{TikTokErrorKind::ConfigMissing,
                                           std::string(types::messages::kClientKeyMissing)});
    }
    TikTokAppConfig config;
    config.client_key = std::move(*client_key);
    // Unset is no fault here: the field stays empty and the load goes on.
    config.client_secret = non_empty_env("TIKTOK_CLIENT_SECRET");
    auto redirect = parse_redirect_uri();
    if (!redirect)
        return std::unexpected(
            TikTokError{TikTokErrorKind::ConfigMissing, std::move(redirect.error())});
    config.redirect_uri = std::move(redirect->redirect_uri);
    config.redirect_port = redirect->redirect_port;
    config.tls_files = std::move(redirect->tls_files);
    config.https = redirect->https;
    return config;
}

bool local_secret_present() {
    auto config = load_config();
    // A faulty redirect setting also gives false, even with the secret set, so the token renewal
    // in flow is then told that no local secret is present.
    return config && config->client_secret.has_value();
}

}  // namespace brindlecove::connectors::tiktok::config
