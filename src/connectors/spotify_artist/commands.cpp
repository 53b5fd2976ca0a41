#include "connectors/spotify_artist/commands.hpp"

#include "connectors/framework/command_support.hpp"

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

artist_harvest::Result<artist_harvest::HarvestResult> spotify_artist_harvest(
    platform::AppContext& app, const support::http::ClientFactory& http,
    const std::string& identity_id, bool manual_refresh) {
    return artist_harvest::harvest(app, http, identity_id, manual_refresh);
}

listener_read::Result<listener_read::MonthlyListenersReading> spotify_read_monthly_listeners(
    platform::AppContext& app, const support::http::ClientFactory& http,
    const std::string& artist_id, bool manual_refresh) {
    auto dir = framework::command_support::cache_dir(app, &listener_read::other);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return listener_read::read_monthly_listeners(app, http, *dir, artist_id, manual_refresh);
}

}  // namespace brindlecove::connectors::spotify_artist::commands
