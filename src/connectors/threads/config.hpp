#pragma once

// The Threads connector's settings, read from the process environment anew on every call:
// THREADS_APP_ID and THREADS_APP_SECRET (both required), and the redirect settings of the
// sign-in: THREADS_OAUTH_REDIRECT_PORT (default 53684), THREADS_OAUTH_REDIRECT_URI (default
// http://localhost:{port}/callback) and, for an https address only, THREADS_OAUTH_TLS_CERT_PATH
// and THREADS_OAUTH_TLS_KEY_PATH.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/framework/settings.hpp"
#include "connectors/threads/types.hpp"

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

struct ThreadsAppConfig {
    std::string app_id;      // as set, untrimmed
    std::string app_secret;  // as set, untrimmed
    std::string redirect_uri;
    std::optional<framework::settings::TlsFiles> tls_files;  // exactly when https
    std::uint16_t redirect_port = kDefaultRedirectPort;
    bool https = false;

    // The callback server's settings.
    framework::settings::RedirectSettings redirect() const;
};

// The variable's value when it is set (defined, UTF-8, not only white space), untrimmed.
std::optional<std::string> non_empty_env(std::string_view name);

// The checked redirect settings, or the message of the first fault (the settings' ConfigMissing).
std::expected<framework::settings::RedirectSettings, std::string> parse_redirect_uri();

// The settings, or ConfigMissing with the first failed check: the app id, the app secret, then
// the redirect settings.
std::expected<ThreadsAppConfig, types::ThreadsError> load_config();

// The app id and secret, those of them that are unset: a fresh setup names both at once.
std::vector<std::string> missing_settings();

}  // namespace brindlecove::connectors::threads::config
