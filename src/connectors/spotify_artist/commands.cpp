/*
 * Thin entry points behind the command rows: arguments go to the session, harvest, listener and
 * capture modules, and each module's result comes back unchanged. Two of them do work first. The
 * listener read needs a directory for its store file, and the shape capture needs its switch in
 * the environment; when either is lacking, the error is returned in that module's own type and its
 * main function isn't called.
 */
#include "connectors/spotify_artist/commands.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/spotify_artist/artist_capture_live.hpp"
#include "runtime/env.hpp"
#include "support/text.hpp"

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
    // Passing listener_read::other makes a failed lookup come back as a ListenerReadError, so it
    // can be returned as it is.
    auto dir = framework::command_support::cache_dir(app, &listener_read::other);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return listener_read::read_monthly_listeners(app, http, *dir, artist_id, manual_refresh);
}

artist_capture::Result<artist_capture::CaptureOutcome> spotify_artist_capture_shapes(
    platform::AppContext& app, const std::string& identity_id) {
    // A value that isn't valid UTF-8 counts like an unset variable and gives NotArmed; beyond that
    // the value isn't looked at.
    const auto armed = runtime::env::get(artist_capture::kSwitch);
    if (!armed || !support::text::is_valid_utf8(*armed))
        return std::unexpected(
            artist_capture::ArtistCaptureError{artist_capture::ArtistCaptureErrorKind::NotArmed,
                                               std::string(artist_capture::messages::kNotArmed)});
    return artist_capture::live::capture_shapes(app, identity_id);
}

}  // namespace brindlecove::connectors::spotify_artist::commands
