#pragma once

// The origins of the Google interfaces the YouTube connector talks to. Fixed, never settings.

#include <string_view>

namespace brindlecove::connectors::youtube::endpoints {

inline constexpr std::string_view kTokenEndpoint = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kDataApiOrigin = "https://www.googleapis.com";
inline constexpr std::string_view kAnalyticsApiOrigin = "https://youtubeanalytics.googleapis.com";

// Scopes a token answer that names none is taken to hold, in this order.
inline constexpr std::string_view kDefaultScope =
    "https://www.googleapis.com/auth/youtube.readonly "
    "https://www.googleapis.com/auth/yt-analytics.readonly "
    "https://www.googleapis.com/auth/youtube.upload";

}  // namespace brindlecove::connectors::youtube::endpoints
