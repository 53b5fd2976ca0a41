#pragma once

// The Instagram connector's settings, read from the process environment on every call (start-up
// has loaded the .env file into it). A variable that is undefined, not UTF-8, empty or only
// white space counts as unset; a set value is used exactly as set, untrimmed. Sign-in goes
// through the cloud broker and reads none of them: they tell the connector's health whether it
// is configured and let the token be extended on this device.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "connectors/instagram/types.hpp"

namespace brindlecove::connectors::instagram::config {

inline constexpr std::uint16_t kDefaultRedirectPort = 53683;

struct InstagramAppConfig {
    std::string app_id;                                  // INSTAGRAM_META_APP_ID, required
    std::optional<std::string> app_secret;               // INSTAGRAM_META_APP_SECRET
    std::uint16_t redirect_port = kDefaultRedirectPort;  // INSTAGRAM_OAUTH_REDIRECT_PORT

    bool operator==(const InstagramAppConfig&) const = default;
};

// The settings, or ConfigMissing naming the variable at fault.
std::expected<InstagramAppConfig, types::InstagramError> load_config();

// Whether the settings load and hold an app secret (the token may be extended locally).
bool local_secret_present();

}  // namespace brindlecove::connectors::instagram::config
