#pragma once

// The redirect settings of the TikTok settings: TIKTOK_OAUTH_REDIRECT_PORT (default 53686),
// TIKTOK_OAUTH_REDIRECT_URI (default https://localhost:{port}/callback) and, for an https
// address, TIKTOK_OAUTH_TLS_CERT_PATH and TIKTOK_OAUTH_TLS_KEY_PATH. Read anew on every call.

#include <cstdint>
#include <expected>
#include <string>

#include "connectors/framework/settings.hpp"

namespace brindlecove::connectors::tiktok::config {

inline constexpr std::uint16_t kDefaultRedirectPort = 53686;

inline constexpr framework::settings::RedirectWording kRedirectWording{
    .prefix = "TIKTOK",
    .default_port = kDefaultRedirectPort,
    .default_https = true,
    .host_clause =
        "this must match the redirect URI registered in the TikTok Developer Sandbox configuration "
        "exactly.",
    .port_example = "https://localhost:53686/callback",
};

// The checked redirect settings, or the message of the first fault (the settings' ConfigMissing).
std::expected<framework::settings::RedirectSettings, std::string> parse_redirect_uri();

}  // namespace brindlecove::connectors::tiktok::config
