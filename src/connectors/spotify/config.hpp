#pragma once

// The Spotify connector's settings, read from the process environment on every call (start-up
// has loaded the .env file into it). A variable that is undefined, not UTF-8, empty or only
// white space counts as unset; a set value is used exactly as set, untrimmed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "connectors/framework/settings.hpp"
#include "connectors/spotify/types.hpp"

namespace brindlecove::connectors::spotify::config {

inline constexpr std::uint16_t kDefaultRedirectPort = 53688;

// The loopback redirect: SPOTIFY_REDIRECT_URI, http only, host 127.0.0.1, path /callback and
// a port written out.
inline constexpr framework::settings::RedirectWording kRedirectWording{
    .prefix = "SPOTIFY",
    .default_port = kDefaultRedirectPort,
    .default_https = false,
    .host_clause =
        "this must match the redirect URI registered in the Spotify Developer "
        "Dashboard exactly.",
    .port_example = "http://127.0.0.1:53688/callback",
    .uri_var = "SPOTIFY_REDIRECT_URI",
    .host = "127.0.0.1",
    .http_only = true,
};

struct SpotifyOAuthConfig {
    std::string client_id;                     // SPOTIFY_CLIENT_ID, required
    std::optional<std::string> client_secret;  // SPOTIFY_CLIENT_SECRET: enables local renewal
    std::string scopes;                        // SPOTIFY_SCOPES, required, space-separated
    std::string redirect_uri;                  // SPOTIFY_REDIRECT_URI as written, or the default
    std::uint16_t redirect_port = kDefaultRedirectPort;  // validated, not used
};

// The settings, or ConfigMissing naming the variable at fault and the fix.
std::expected<SpotifyOAuthConfig, types::SpotifyError> load_config();

// Whether the settings load and hold a client secret (a local renewal is possible).
bool local_secret_present();

}  // namespace brindlecove::connectors::spotify::config
