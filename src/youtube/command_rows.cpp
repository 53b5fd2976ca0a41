/*
 * Registers the YouTube commands in the caller's table, one row per command: its name, the
 * function behind it and descriptors of what that function works with.
 */
#include "youtube/command_rows.hpp"

#include "connector_commands/state.hpp"
#include "youtube/commands.hpp"
#include "youtube/list_commands.hpp"

namespace brindlecove::youtube {

void add_command_rows(lib::CommandTable& table) {
    using namespace lib::rows;
    using namespace youtube::commands;
    // Shared by the asynchronous rows below, except the last, which has its own.
    const auto failed_worker = on_failure(&commands::internal_task_error);

    // The only synchronous row, and the only one without a failure handler.
    table.add(sync_command("youtube_cached_snapshot", &youtube_cached_snapshot, app));
    table.add(async_command("youtube_disconnect", &youtube_disconnect, failed_worker, app));
    table.add(async_command("youtube_sync", &youtube_sync, failed_worker, app, http));
    // Lists http but not app, unlike the sync and restore rows around it.
    table.add(async_command("youtube_refresh_token", &youtube_refresh_token, failed_worker, http));
    table.add(async_command("youtube_try_restore", &youtube_try_restore, failed_worker, app, http));
    // Login alone also names the OAuth coordinator's state, under the key "oauth".
    table.add(async_command("youtube_login", &youtube_login, failed_worker, app,
                            state<connector_commands::OAuthCoordinatorState>("oauth"), http));

    using PageToken = std::optional<std::string>;
    // The optional type keeps a missing token distinct from an empty string.
    table.add(async_command("youtube_get_playlists", &youtube_get_playlists, failed_worker, app,
                            arg<PageToken>("page_token"), http));
    table.add(async_command("youtube_get_liked_videos", &youtube_get_liked_videos, failed_worker,
                            app, arg<PageToken>("page_token"), http));
    table.add(async_command("youtube_get_subscriptions", &youtube_get_subscriptions, failed_worker,
                            app, arg<PageToken>("page_token"), http));
    table.add(async_command("youtube_get_subscription_activity", &youtube_get_subscription_activity,
                            failed_worker, app, arg<PageToken>("page_token"), http));
    table.add(async_command("youtube_get_creator_analytics", &youtube_get_creator_analytics,
                            failed_worker, app, http));
    // Failures here go through cloud_sync's handler, not the shared one. The four arguments are
    // plain strings, so unlike page_token their type cannot express absence.
    table.add(async_command("youtube_reconnect_sync_to_cloud", &youtube_reconnect_sync_to_cloud,
                            on_failure(&cloud_sync::internal_task_error),
                            arg<std::string>("cloud_api_url"), arg<std::string>("session_token"),
                            arg<std::string>("workspace_id"),
                            arg<std::string>("platform_identity_id"), http));
}

}  // namespace brindlecove::youtube
