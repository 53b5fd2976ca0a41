#pragma once

// The Facebook profile connector's settings, read from the process environment on every call
// (sign-in and every token renewal). A variable that is undefined, not UTF-8 or only white space
// counts as unset; a set value is used exactly as set, untrimmed. The first invalid setting
// fails the whole load with ConfigMissing naming the variable to fix.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/facebook_personal/types.hpp"

namespace brindlecove::connectors::facebook_personal::config {

inline constexpr std::uint16_t kDefaultRedirectPort = 53685;

struct TlsPaths {
    std::string cert_path;
    std::string key_path;

    bool operator==(const TlsPaths&) const = default;
};

struct FacebookPersonalAppConfig {
    std::string app_id;      // FACEBOOK_PERSONAL_APP_ID
    std::string app_secret;  // FACEBOOK_PERSONAL_APP_SECRET
    // FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI as set, else https://localhost:{port}/callback
    std::string redirect_uri;
    std::uint16_t redirect_port = kDefaultRedirectPort;
    std::optional<TlsPaths> tls;  // exactly when the redirect URI is https
    bool is_https = true;

    bool operator==(const FacebookPersonalAppConfig&) const = default;
};

std::expected<FacebookPersonalAppConfig, types::FacebookPersonalError> load_config();

// Why the settings do not load, in the words the sign-in answers with; none when they load.
std::optional<std::string> settings_problem();

// The app id and secret, those of them that are unset: a fresh setup names both at once.
std::vector<std::string> missing_settings();

// The variable's value when it is set, untrimmed.
std::optional<std::string> non_empty_env(std::string_view name);

}  // namespace brindlecove::connectors::facebook_personal::config
