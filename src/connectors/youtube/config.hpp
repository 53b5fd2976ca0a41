#pragma once

// The YouTube connector's settings, read from the process environment on every call (start-up
// has loaded the .env file into it). A variable that is undefined, not UTF-8, empty or only
// white space counts as unset; a set value is used exactly as set, untrimmed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "connectors/youtube/types.hpp"

namespace brindlecove::connectors::youtube::config {

inline constexpr std::uint16_t kDefaultRedirectPort = 53689;

struct YoutubeOAuthConfig {
    std::string client_id;                               // GOOGLE_YOUTUBE_CLIENT_ID, required
    std::optional<std::string> client_secret;            // GOOGLE_YOUTUBE_CLIENT_SECRET
    std::uint16_t redirect_port = kDefaultRedirectPort;  // YOUTUBE_OAUTH_REDIRECT_PORT
};

// The settings, or ConfigMissing naming the variable at fault.
std::expected<YoutubeOAuthConfig, types::YoutubeError> load_config();

// Whether the settings load and hold a client secret (a local renewal is possible).
bool local_secret_present();

}  // namespace brindlecove::connectors::youtube::config
