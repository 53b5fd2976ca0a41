/*
 * Binds the command names the page calls to the connector's functions. Each row joins a name, a
 * function and the sources of its arguments, and the async rows also say how a worker that ends
 * without a result is reported. Argument sources stand in the order of the function's parameters,
 * so a changed signature needs its row changed too.
 */
#include "connectors/youtube/command_rows.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/framework/state.hpp"
#include "connectors/youtube/commands.hpp"
#include "connectors/youtube/list_commands.hpp"

namespace brindlecove::connectors::youtube {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    // Built once and shared by the async rows that report such a worker through types::other.
    const auto failed_worker = connectors::framework::command_support::run_blocking(&types::other);

    // The only synchronous row, hence no worker failure to map: the command reads one local file
    // and makes no request.
    table.add(sync_command("youtube_cached_snapshot",
                           &brindlecove::connectors::youtube::commands::youtube_cached_snapshot,
                           app));
    table.add(async_command("youtube_disconnect",
                            &brindlecove::connectors::youtube::commands::youtube_disconnect,
                            failed_worker, app));
    table.add(async_command("youtube_sync",
                            &brindlecove::connectors::youtube::commands::youtube_sync,
                            failed_worker, app, http));
    // Passes no app, because the renewal works on the stored token set and needs no data
    // directory.
    table.add(async_command("youtube_refresh_token",
                            &brindlecove::connectors::youtube::commands::youtube_refresh_token,
                            failed_worker, http));
    table.add(async_command("youtube_try_restore",
                            &brindlecove::connectors::youtube::commands::youtube_try_restore,
                            failed_worker, app, http));
    // The sign-in alone also needs the shared OAuth coordinator, looked up as the state named
    // "oauth".
    table.add(async_command(
        "youtube_login", &brindlecove::connectors::youtube::commands::youtube_login, failed_worker,
        app, state<connectors::framework::OAuthCoordinatorState>("oauth"), http));

    using PageToken = std::optional<std::string>;
    // The page token is an optional, so "no token" reaches the command as an empty value and not
    // as an empty string. The three list rows after this one take it the same way.
    table.add(async_command("youtube_get_playlists",
                            &brindlecove::connectors::youtube::commands::youtube_get_playlists,
                            failed_worker, app, arg<PageToken>("page_token"), http));
    table.add(async_command("youtube_get_liked_videos",
                            &brindlecove::connectors::youtube::commands::youtube_get_liked_videos,
                            failed_worker, app, arg<PageToken>("page_token"), http));
    table.add(async_command("youtube_get_subscriptions",
                            &brindlecove::connectors::youtube::commands::youtube_get_subscriptions,
                            failed_worker, app, arg<PageToken>("page_token"), http));
    table.add(async_command(
        "youtube_get_subscription_activity",
        &brindlecove::connectors::youtube::commands::youtube_get_subscription_activity,
        failed_worker, app, arg<PageToken>("page_token"), http));
    table.add(
        async_command("youtube_get_creator_analytics",
                      &brindlecove::connectors::youtube::commands::youtube_get_creator_analytics,
                      failed_worker, app, http));
    // This row answers with the cloud sync's own error type, so the shared mapper does not fit: a
    // worker failing with "x" becomes kind Other with "internal task error: x". The four text
    // arguments have one type, so the compiler would not notice two of them swapped.
    table.add(async_command(
        "youtube_reconnect_sync_to_cloud",
        &brindlecove::connectors::youtube::commands::youtube_reconnect_sync_to_cloud,
        on_failure(&brindlecove::connectors::youtube::cloud_sync::internal_task_error),
        arg<std::string>("cloud_api_url"), arg<std::string>("session_token"),
        arg<std::string>("workspace_id"), arg<std::string>("platform_identity_id"), http));
}

}  // namespace brindlecove::connectors::youtube
