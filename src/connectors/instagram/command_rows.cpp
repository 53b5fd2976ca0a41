/*
 * Puts the Instagram commands into the command table under the names they are called by. The
 * cached snapshot, which reads one local file, is a synchronous row; the others may wait on
 * secrets, files or the network and are asynchronous.
 */
#include "connectors/instagram/command_rows.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/framework/state.hpp"
#include "connectors/instagram/commands.hpp"

namespace brindlecove::connectors::instagram {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    namespace commands = brindlecove::connectors::instagram::commands;
    // Shared by the asynchronous rows, so a failure of the worker itself is built with
    // types::other, like the commands' own errors.
    const auto failed_worker = connectors::framework::command_support::run_blocking(&types::other);

    table.add(sync_command("instagram_cached_snapshot", &commands::instagram_cached_snapshot, app));
    table.add(
        async_command("instagram_disconnect", &commands::instagram_disconnect, failed_worker, app));
    table.add(async_command("instagram_sync", &commands::instagram_sync, failed_worker, app, http));
    table.add(async_command("instagram_refresh_token", &commands::instagram_refresh_token,
                            failed_worker, http));
    table.add(async_command("instagram_try_restore", &commands::instagram_try_restore,
                            failed_worker, app, http));
    // The trailing arguments stand in the order of the command's parameters: app, then the
    // coordinator state, then http.
    table.add(async_command("instagram_login", &commands::instagram_login, failed_worker, app,
                            state<connectors::framework::OAuthCoordinatorState>("oauth"), http));
}

}  // namespace brindlecove::connectors::instagram
