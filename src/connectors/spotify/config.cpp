/*
 * Collects the sign-in settings from the environment into one record, or stops at the first
 * required one that is missing or invalid. Since nothing is cached, each call sees the current
 * values.
 */
#include "connectors/spotify/config.hpp"

#include <utility>

namespace brindlecove::connectors::spotify::config {

using framework::settings::setting;
using types::SpotifyError;
using types::SpotifyErrorKind;

namespace {

SpotifyError missing(std::string message) {
    return {SpotifyErrorKind::ConfigMissing, std::move(message)};
}

}  // namespace

std::expected<SpotifyOAuthConfig, SpotifyError> load_config() {
    SpotifyOAuthConfig config;
    auto client_id = setting("SPOTIFY_CLIENT_ID");
    // The order of the checks decides the message: with both the client id and the scopes unset,
    // the client id is reported.
    if (!client_id)
        return std::unexpected(missing(std::string(types::messages::kClientIdMissing)));
    config.client_id = std::move(*client_id);
    config.client_secret = setting("SPOTIFY_CLIENT_SECRET");
    auto scopes = setting("SPOTIFY_SCOPES");
    if (!scopes)
        return std::unexpected(missing(std::string(types::messages::kScopesMissing)));
    config.scopes = std::move(*scopes);
    auto redirect = framework::settings::load_redirect(kRedirectWording);
    if (!redirect)
        return std::unexpected(missing(std::move(redirect.error())));
    config.redirect_uri = std::move(redirect->redirect_uri);
    config.redirect_port = redirect->redirect_port;
    return config;
}

bool local_secret_present() {
    // Loads the full configuration, so a set secret still gives false while the scopes are missing
    // or the redirect is invalid.
    auto config = load_config();
    return config && config->client_secret.has_value();
}

}  // namespace brindlecove::connectors::spotify::config
