#pragma once

// The X connector's settings, read from the process environment anew on every call:
// X_CLIENT_ID (required; X signs in as a public client, so there is no secret), and the
// redirect settings of the sign-in: X_OAUTH_REDIRECT_PORT (default 53688), X_OAUTH_REDIRECT_URI
// (default https://localhost:{port}/callback) and, for an https address, X_OAUTH_TLS_CERT_PATH
// and X_OAUTH_TLS_KEY_PATH.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "connectors/framework/settings.hpp"
#include "connectors/x/types.hpp"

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

struct XAppConfig {
    std::string client_id;  // as set, untrimmed
    std::string redirect_uri;
    std::optional<framework::settings::TlsFiles> tls_files;  // exactly when https
    std::uint16_t redirect_port = kDefaultRedirectPort;
    bool https = true;

    // The callback server's settings.
    framework::settings::RedirectSettings redirect() const;
};

// The checked redirect settings, or the message of the first fault (the settings' ConfigMissing).
std::expected<framework::settings::RedirectSettings, std::string> parse_redirect_uri();

// The settings, or ConfigMissing with the first failed check: the client id, then the redirect
// settings.
std::expected<XAppConfig, types::XError> load_config();

}  // namespace brindlecove::connectors::x::config
