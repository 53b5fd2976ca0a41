#include "connectors/spotify_artist/commands.hpp"

namespace brindlecove::connectors::spotify_artist::commands {

artist_session::Result<types::ArtistSessionStatus> spotify_artist_session_login(
    platform::AppContext& app, const std::string& identity_id, bool consented) {
    return artist_session::login(app, identity_id, consented);
}

artist_session::Result<types::ArtistSessionStatus> spotify_artist_session_status(
    const std::string& identity_id) {
    return artist_session::status(identity_id);
}

artist_session::Result<void> spotify_artist_session_disconnect(platform::AppContext& app,
                                                               const std::string& identity_id) {
    return artist_session::disconnect(app, identity_id);
}

}  // namespace brindlecove::connectors::spotify_artist::commands
