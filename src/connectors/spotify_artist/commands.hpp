#pragma once

// The Spotify for Artists reader's commands for the page: sign-in, status and disconnect of one
// identity's generation, and the readers. Each runs on a worker and hands the answer on unchanged.

#include <string>

#include "connectors/spotify_artist/artist_capture.hpp"
#include "connectors/spotify_artist/artist_harvest.hpp"
#include "connectors/spotify_artist/artist_session.hpp"
#include "connectors/spotify_artist/listener_read.hpp"

namespace brindlecove::connectors::spotify_artist::commands {

artist_session::Result<types::ArtistSessionStatus> spotify_artist_session_login(
    platform::AppContext& app, const std::string& identity_id, bool consented);
artist_session::Result<types::ArtistSessionStatus> spotify_artist_session_status(
    const std::string& identity_id);
artist_session::Result<void> spotify_artist_session_disconnect(platform::AppContext& app,
                                                               const std::string& identity_id);

artist_harvest::Result<artist_harvest::HarvestResult> spotify_artist_harvest(
    platform::AppContext& app, const support::http::ClientFactory& http,
    const std::string& identity_id, bool manual_refresh);

// The data directory is resolved before the read starts.
listener_read::Result<listener_read::MonthlyListenersReading> spotify_read_monthly_listeners(
    platform::AppContext& app, const support::http::ClientFactory& http,
    const std::string& artist_id, bool manual_refresh);

// Armed only while BCV_S4A_CAPTURE is in the environment, whatever its value; read at every call.
artist_capture::Result<artist_capture::CaptureOutcome> spotify_artist_capture_shapes(
    platform::AppContext& app, const std::string& identity_id);

}  // namespace brindlecove::connectors::spotify_artist::commands
