#pragma once

// The capture window: a visible window on the Spotify for Artists site with an identity's stored
// cookies, whose page script relays the site's own requests; the records are masked and written
// to one file in the application data directory once the window closes.

#include <chrono>
#include <string>

#include "connectors/spotify_artist/artist_capture.hpp"
#include "platform/app_context.hpp"

namespace brindlecove::connectors::spotify_artist::artist_capture::live {

inline constexpr std::string_view kWindowTitle =
    "Brindlecove, Spotify for Artists capture (dev only)";

struct Timing {
    std::chrono::milliseconds window{std::chrono::seconds(1200)};
};

Result<CaptureOutcome> capture_shapes(platform::AppContext& app, const std::string& identity_id,
                                      const Timing& timing = {});

}  // namespace brindlecove::connectors::spotify_artist::artist_capture::live
