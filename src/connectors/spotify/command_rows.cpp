/*
 * Binds the names the page calls to the connector's command functions and lists what each one
 * needs passed in. The trailing arguments of a row follow the order of the function's parameters.
 */
#include "connectors/spotify/command_rows.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/framework/state.hpp"
#include "connectors/spotify/commands.hpp"

namespace brindlecove::connectors::spotify {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    namespace commands = brindlecove::connectors::spotify::commands;
    // Shared by the five async rows, and built on types::other so that its failures have the
    // connector's own error type.
    const auto failed_worker = connectors::framework::command_support::run_blocking(&types::other);

    table.add(sync_command("spotify_cached_snapshot", &commands::spotify_cached_snapshot, app));
    table.add(
        async_command("spotify_disconnect", &commands::spotify_disconnect, failed_worker, app));
    table.add(async_command("spotify_sync", &commands::spotify_sync, failed_worker, app, http));
    // Takes no app: a forced renewal works on the token store and needs no data directory.
    table.add(async_command("spotify_refresh_token", &commands::spotify_refresh_token,
                            failed_worker, http));
    table.add(async_command("spotify_try_restore", &commands::spotify_try_restore, failed_worker,
                            app, http));
    table.add(async_command("spotify_login", &commands::spotify_login, failed_worker, app,
                            state<connectors::framework::OAuthCoordinatorState>("oauth"), http));
}

}  // namespace brindlecove::connectors::spotify
