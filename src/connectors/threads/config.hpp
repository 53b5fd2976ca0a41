#pragma once

// The redirect settings of the Threads sign-in: THREADS_OAUTH_REDIRECT_PORT (default 53684),
// THREADS_OAUTH_REDIRECT_URI (default http://localhost:{port}/callback) and, for an https
// address, THREADS_OAUTH_TLS_CERT_PATH and THREADS_OAUTH_TLS_KEY_PATH. Read anew on every call.

#include <cstdint>
#include <expected>
#include <string>

#include "connectors/framework/settings.hpp"

namespace brindlecove::connectors::threads::config {

inline constexpr std::uint16_t kDefaultRedirectPort = 53684;

inline constexpr framework::settings::RedirectWording kRedirectWording{
    .prefix = "THREADS",
    .default_port = kDefaultRedirectPort,
    .default_https = false,
    .host_clause =
        "this must match the redirect callback URL registered in the Threads App Dashboard "
        "exactly.",
    .port_example = "https://localhost:53684/callback",
};

// The checked redirect settings, or the message of the first fault (the settings' ConfigMissing).
std::expected<framework::settings::RedirectSettings, std::string> parse_redirect_uri();

}  // namespace brindlecove::connectors::threads::config
