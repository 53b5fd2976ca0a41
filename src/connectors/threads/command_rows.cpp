/*
 * Fills the application's command table with the connector's rows, each pairing a command name
 * with its handler and the arguments the handler is to receive. The cached snapshot is a
 * synchronous row because it needs no network; the rest are asynchronous and share one worker
 * wrapper.
 */
#include "connectors/threads/command_rows.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/framework/state.hpp"
#include "connectors/threads/commands.hpp"

namespace brindlecove::connectors::threads {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    namespace commands = brindlecove::connectors::threads::commands;
    // Built on types::other, the same error maker the handlers give their own helpers.
    const auto failed_worker = connectors::framework::command_support::run_blocking(&types::other);

    table.add(sync_command("threads_cached_snapshot", &commands::threads_cached_snapshot, app));
    table.add(async_command("threads_login", &commands::threads_login, failed_worker, app,
                            state<connectors::framework::OAuthCoordinatorState>("oauth"), http));
    table.add(async_command("threads_sync", &commands::threads_sync, failed_worker, app, http));
    table.add(async_command("threads_try_restore", &commands::threads_try_restore, failed_worker,
                            app, http));
    // Takes no app: a renewal touches the token set only, never the data directory.
    table.add(async_command("threads_refresh_token", &commands::threads_refresh_token,
                            failed_worker, http));
    table.add(
        async_command("threads_disconnect", &commands::threads_disconnect, failed_worker, app));
}

}  // namespace brindlecove::connectors::threads
