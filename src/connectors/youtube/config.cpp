/*
 * Builds the OAuth settings from environment variables, stopping at the first one that is missing
 * or malformed.
 */
#include "connectors/youtube/config.hpp"

#include <fmt/format.h>

#include "connectors/framework/settings.hpp"

namespace brindlecove::connectors::youtube::config {

using framework::settings::parse_port;
using framework::settings::setting;
using types::YoutubeError;
using types::YoutubeErrorKind;

std::expected<YoutubeOAuthConfig, YoutubeError> load_config() {
    YoutubeOAuthConfig config;
    auto client_id = setting("GOOGLE_YOUTUBE_CLIENT_ID");
    if (!client_id) {
        return std::unexpected(YoutubeError{YoutubeErrorKind::ConfigMissing,
                                            std::string(types::messages::kClientIdMissing)});
    }
    config.client_id = std::move(*client_id);
    // An unset secret is not an error; it only makes local_secret_present answer false.
    config.client_secret = setting("GOOGLE_YOUTUBE_CLIENT_SECRET");
    // Only an unset port keeps the default 53689. A port that is set but does not parse fails the
    // whole load instead of falling back.
    if (auto port = setting("YOUTUBE_OAUTH_REDIRECT_PORT")) {
        auto parsed = parse_port(*port);
        if (!parsed) {
            return std::unexpected(YoutubeError{
                YoutubeErrorKind::ConfigMissing,
                fmt::format("{}{}", types::messages::kBadRedirectPort, parsed.error())});
        }
        config.redirect_port = *parsed;
    }
    return config;
}

// Also false when the settings fail to load, so a malformed redirect port hides a secret that is
// set.
bool local_secret_present() {
    auto config = load_config();
    return config && config->client_secret.has_value();
}

}  // namespace brindlecove::connectors::youtube::config
