#include "youtube/command_rows.hpp"

#include "connector_commands/state.hpp"
#include "youtube/commands.hpp"

namespace brindlecove::youtube {

void add_command_rows(lib::CommandTable& table) {
    using namespace lib::rows;
    using namespace youtube::commands;
    const auto failed_worker = on_failure(&commands::internal_task_error);

    table.add(sync_command("youtube_cached_snapshot", &youtube_cached_snapshot, app));
    table.add(async_command("youtube_disconnect", &youtube_disconnect, failed_worker, app));
    table.add(async_command("youtube_sync", &youtube_sync, failed_worker, app, http));
    table.add(async_command("youtube_refresh_token", &youtube_refresh_token, failed_worker, http));
    table.add(async_command("youtube_try_restore", &youtube_try_restore, failed_worker, app, http));
    table.add(async_command("youtube_login", &youtube_login, failed_worker, app,
                            state<connector_commands::OAuthCoordinatorState>("oauth"), http));
}

}  // namespace brindlecove::youtube
