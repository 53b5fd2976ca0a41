#pragma once

// The TikTok connector's settings, read from the process environment on every call (start-up has
// loaded the .env file into it). A variable that is undefined, not UTF-8, empty or only white
// space counts as unset; a set value is used exactly as set, untrimmed. Sign-in goes through the
// cloud broker, so nothing listens on the redirect address; its variables are still checked and
// a fault there fails the settings as a whole:
// TIKTOK_OAUTH_REDIRECT_PORT (default 53686), TIKTOK_OAUTH_REDIRECT_URI (default
// https://localhost:{port}/callback) and, for an https address, TIKTOK_OAUTH_TLS_CERT_PATH and
// TIKTOK_OAUTH_TLS_KEY_PATH.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/framework/settings.hpp"
#include "connectors/tiktok/types.hpp"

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

struct TikTokAppConfig {
    std::string client_key;                    // TIKTOK_CLIENT_KEY, required
    std::optional<std::string> client_secret;  // TIKTOK_CLIENT_SECRET: allows the local renewal
    std::string redirect_uri;
    std::uint16_t redirect_port = kDefaultRedirectPort;
    std::optional<framework::settings::TlsFiles> tls_files;  // exactly when https
    bool https = true;

    bool operator==(const TikTokAppConfig&) const = default;
};

// The variable's value when it counts as set, untrimmed.
std::optional<std::string> non_empty_env(std::string_view name);

// The checked redirect settings, or the message of the first fault.
std::expected<framework::settings::RedirectSettings, std::string> parse_redirect_uri();

// The settings, or ConfigMissing with the message of the first failed check.
std::expected<TikTokAppConfig, types::TikTokError> load_config();

// Whether the settings load and hold a client secret (the token may be renewed locally).
bool local_secret_present();

}  // namespace brindlecove::connectors::tiktok::config
