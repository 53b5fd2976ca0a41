/*
 * Builds the X settings from the client id and the redirect settings, reporting a failure of
 * either as ConfigMissing.
 */
#include "connectors/x/config.hpp"

#include <utility>

namespace brindlecove::connectors::x::config {

namespace settings = connectors::framework::settings;
using types::XError;
using types::XErrorKind;

// Copies the redirect part out, so the configuration stays usable afterwards.
settings::RedirectSettings XAppConfig::redirect() const {
    return {.redirect_uri = redirect_uri,
            .redirect_port = redirect_port,
            .https = https,
            .tls_files = tls_files};
}

std::expected<settings::RedirectSettings, std::string> parse_redirect_uri() {
    return settings::load_redirect(kRedirectWording);
}

std::expected<XAppConfig, XError> load_config() {
    // Checked first, so with both the client id and the redirect unusable only the client id is
    // reported.
    auto client_id = settings::setting("X_CLIENT_ID");
    if (!client_id) {
        return std::unexpected(
            XError{XErrorKind::ConfigMissing, std::string(types::messages::kClientIdMissing)});
    }
    auto redirect = parse_redirect_uri();
    if (!redirect)
        return std::unexpected(XError{XErrorKind::ConfigMissing, std::move(redirect.error())});
    // Designated initializers must follow the order in which XAppConfig declares its members, so
    // reordering either side alone does not compile.
    return XAppConfig{.client_id = std::move(*client_id),
                      .redirect_uri = std::move(redirect->redirect_uri),
                      .tls_files = std::move(redirect->tls_files),
                      .redirect_port = redirect->redirect_port,
                      .https = redirect->https};
}

}  // namespace brindlecove::connectors::x::config
