/*
 * Registers the six commands of this connector in the command table, pairing each name with its
 * function from the commands namespace. A row also carries a handler built by run_blocking and the
 * parameters to supply, in the order the function declares them. The functions return different
 * error types, so the error maker given to run_blocking has to come from the same module as the
 * function's result.
 */
#include "connectors/spotify_artist/command_rows.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/spotify_artist/commands.hpp"

namespace brindlecove::connectors::spotify_artist {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    // The three session commands all return artist_session results, so they can share this one
    // handler; the rows further down build their own.
    const auto failed_worker = connectors::framework::command_support::run_blocking(&types::other);

    table.add(async_command("spotify_artist_session_login", &commands::spotify_artist_session_login,
                            failed_worker, app, arg<std::string>("identity_id"),
                            arg<bool>("consented")));
    // This row leaves out app because the status function takes only the identity.
    table.add(async_command("spotify_artist_session_status",
                            &commands::spotify_artist_session_status, failed_worker,
                            arg<std::string>("identity_id")));
    table.add(async_command("spotify_artist_session_disconnect",
                            &commands::spotify_artist_session_disconnect, failed_worker, app,
                            arg<std::string>("identity_id")));
    table.add(
        async_command("spotify_artist_harvest", &commands::spotify_artist_harvest,
                      connectors::framework::command_support::run_blocking(&artist_harvest::other),
                      app, http, arg<std::string>("identity_id"), arg<bool>("manual_refresh")));
    table.add(
        async_command("spotify_artist_capture_shapes", &commands::spotify_artist_capture_shapes,
                      connectors::framework::command_support::run_blocking(&artist_capture::other),
                      app, arg<std::string>("identity_id")));
    table.add(
        async_command("spotify_read_monthly_listeners", &commands::spotify_read_monthly_listeners,
                      connectors::framework::command_support::run_blocking(&listener_read::other),
                      app, http, arg<std::string>("artist_id"), arg<bool>("manual_refresh")));
}

}  // namespace brindlecove::connectors::spotify_artist
