#pragma once

// The redirect settings of the X sign-in: X_OAUTH_REDIRECT_PORT (default 53688),
// X_OAUTH_REDIRECT_URI (default https://localhost:{port}/callback) and, for an https
// address, X_OAUTH_TLS_CERT_PATH and X_OAUTH_TLS_KEY_PATH. Read anew on every call.

#include <cstdint>
#include <expected>
#include <string>

#include "connectors/framework/settings.hpp"

namespace brindlecove::connectors::x::config {

inline constexpr std::uint16_t kDefaultRedirectPort = 53688;

inline constexpr framework::settings::RedirectWording kRedirectWording{
    .prefix = "X",
    .default_port = kDefaultRedirectPort,
    .default_https = true,
    .host_clause =
        "this must match the redirect URI registered in the X Developer Portal configuration "
        "exactly.",
    .port_example = "https://localhost:53688/callback",
};

// The checked redirect settings, or the message of the first fault (the settings' ConfigMissing).
std::expected<framework::settings::RedirectSettings, std::string> parse_redirect_uri();

}  // namespace brindlecove::connectors::x::config
