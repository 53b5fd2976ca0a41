#pragma once

// The Spotify for Artists session's commands for the page: sign-in, status and disconnect of one
// identity's session. Each runs on a worker and hands the session's answer on unchanged.

#include <string>

#include "connectors/spotify_artist/artist_session.hpp"

namespace brindlecove::connectors::spotify_artist::commands {

artist_session::Result<types::ArtistSessionStatus> spotify_artist_session_login(
    platform::AppContext& app, const std::string& identity_id, bool consented);
artist_session::Result<types::ArtistSessionStatus> spotify_artist_session_status(
    const std::string& identity_id);
artist_session::Result<void> spotify_artist_session_disconnect(platform::AppContext& app,
                                                               const std::string& identity_id);

}  // namespace brindlecove::connectors::spotify_artist::commands
