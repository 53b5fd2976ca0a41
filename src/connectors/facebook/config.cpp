/*
 * Builds the app configuration from settings, stopping at the first one that is missing or
 * invalid. The shared redirect loader supplies the callback URI, port and TLS files.
 */
#include "connectors/facebook/config.hpp"

#include "connectors/framework/settings.hpp"

namespace brindlecove::connectors::facebook::config {

namespace settings = connectors::framework::settings;
using types::FacebookError;
using types::FacebookErrorKind;

std::optional<std::string> non_empty_env(std::string_view name) {
    return settings::setting(name);
}

std::expected<FacebookPageAppConfig, FacebookError> load_config() {
    FacebookPageAppConfig config;
    auto app_id = non_empty_env("FACEBOOK_PAGE_APP_ID");
    if (!app_id) {
        // Returned before the redirect is looked at, so with both settings wrong only the app id
        // is reported.
        return std::unexpected(FacebookError{FacebookErrorKind::ConfigMissing,
                                             std::string(types::messages::kAppIdMissing)});
    }
    config.app_id = std::move(*app_id);
    // May stay empty without failing the load; only the app id is required at this point.
    config.app_secret = non_empty_env("FACEBOOK_PAGE_APP_SECRET");
    auto redirect = settings::load_redirect(
        {.prefix = "FACEBOOK_PAGE",
         .default_port = kDefaultRedirectPort,
         .default_https = false,
         .host_clause = "this must match the redirect callback URL registered in the Facebook "
                        "Page App Dashboard exactly.",
         .port_example = "http://localhost:53682/callback"});
    // The loader's own message is kept and only given this connector's error kind.
    if (!redirect)
        return std::unexpected(
            FacebookError{FacebookErrorKind::ConfigMissing, std::move(redirect.error())});
    config.redirect_uri = std::move(redirect->redirect_uri);
    config.redirect_port = redirect->redirect_port;
    config.uses_tls = redirect->https;
    // Without TLS files both paths stay unset.
    if (redirect->tls_files) {
        config.tls_cert_path = std::move(redirect->tls_files->cert_path);
        config.tls_key_path = std::move(redirect->tls_files->key_path);
    }
    return config;
}

}  // namespace brindlecove::connectors::facebook::config
