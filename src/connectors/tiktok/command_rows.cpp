/*
 * Binds the TikTok command names to the functions that carry them out, listing for each row the
 * shared objects its function takes as arguments. The account commands are added here first, then
 * two publishing helpers add their own rows to the same table.
 */
#include "connectors/tiktok/command_rows.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/framework/state.hpp"
#include "connectors/tiktok/commands.hpp"
#include "connectors/tiktok/publish_command_rows.hpp"
#include "connectors/tiktok/publish_commands.hpp"

namespace brindlecove::connectors::tiktok {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    namespace commands = brindlecove::connectors::tiktok::commands;
    const auto failed_worker = connectors::framework::command_support::run_blocking(&types::other);

    // A plain sync row, since this command only reads the cache file and never waits on the
    // network.
    table.add(sync_command("tiktok_cached_snapshot", &commands::tiktok_cached_snapshot, app));
    table.add(async_command("tiktok_disconnect", &commands::tiktok_disconnect, failed_worker, app));
    table.add(async_command("tiktok_sync", &commands::tiktok_sync, failed_worker, app, http));
    // Takes no app: a renewal works on the stored token set and needs no data directory.
    table.add(async_command("tiktok_refresh_token", &commands::tiktok_refresh_token, failed_worker,
                            http));
    table.add(async_command("tiktok_try_restore", &commands::tiktok_try_restore, failed_worker, app,
                            http));
    table.add(async_command("tiktok_login", &commands::tiktok_login, failed_worker, app,
                            state<connectors::framework::OAuthCoordinatorState>("oauth"), http));
    publish_commands::add_publish_command_rows(table);
    add_publish_run_rows(table);
}

}  // namespace brindlecove::connectors::tiktok
