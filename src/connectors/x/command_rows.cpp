/*
 * Registers the six X commands by name, one of them synchronous and five asynchronous.
 */
#include "connectors/x/command_rows.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/framework/state.hpp"
#include "connectors/x/commands.hpp"

namespace brindlecove::connectors::x {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    namespace commands = brindlecove::connectors::x::commands;
    // Built from types::other and shared by the asynchronous rows; the synchronous snapshot row
    // takes no such handler.
    const auto failed_worker = connectors::framework::command_support::run_blocking(&types::other);

    table.add(sync_command("x_cached_snapshot", &commands::x_cached_snapshot, app));
    // The entries after the handler follow the command's parameters in order: app, sign-in
    // coordinator, http. A changed signature needs the same change in its row.
    table.add(async_command("x_login", &commands::x_login, failed_worker, app,
                            state<connectors::framework::OAuthCoordinatorState>("oauth"), http));
    table.add(async_command("x_sync", &commands::x_sync, failed_worker, app, http));
    table.add(async_command("x_try_restore", &commands::x_try_restore, failed_worker, app, http));
    table.add(async_command("x_refresh_token", &commands::x_refresh_token, failed_worker, http));
    table.add(async_command("x_disconnect", &commands::x_disconnect, failed_worker, app));
}

}  // namespace brindlecove::connectors::x
