/*
 * Connects the connector's command functions to the names the page calls them by. A row gives the
 * name, the function and then the sources of its parameters, in the order the function declares
 * them: the app context, the shared OAuth state, named page arguments, the HTTP factory. The two
 * cached reads are registered as synchronous rows, and the other eight as asynchronous ones that
 * share one failure handler.
 */
#include "connectors/facebook_personal/command_rows.hpp"

#include "connectors/facebook_personal/commands.hpp"
#include "connectors/framework/command_support.hpp"
#include "connectors/framework/state.hpp"

namespace brindlecove::connectors::facebook_personal {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    namespace commands = brindlecove::connectors::facebook_personal::commands;
    // Built on `types::other`, so what the handler reports has the same error type as the command
    // bodies.
    const auto failed_worker = connectors::framework::command_support::run_blocking(&types::other);

    // Synchronous rows take no `failed_worker`; both read just the cache file and never reach the
    // network.
    table.add(sync_command("facebook_personal_cached_snapshot",
                           &commands::facebook_personal_cached_snapshot, app));
    table.add(sync_command("facebook_personal_cached_post_comments",
                           &commands::facebook_personal_cached_post_comments, app,
                           arg<std::string>("post_id")));
    table.add(async_command("facebook_personal_login", &commands::facebook_personal_login,
                            failed_worker, app,
                            state<connectors::framework::OAuthCoordinatorState>("oauth"), http));
    table.add(async_command("facebook_personal_sync", &commands::facebook_personal_sync,
                            failed_worker, app, http));
    table.add(async_command("facebook_personal_try_restore",
                            &commands::facebook_personal_try_restore, failed_worker, app, http));
    // No `app` here: the renewal works on the stored token set and needs no data directory.
    table.add(async_command("facebook_personal_refresh_token",
                            &commands::facebook_personal_refresh_token, failed_worker, http));
    table.add(async_command("facebook_personal_disconnect", &commands::facebook_personal_disconnect,
                            failed_worker, app));
    table.add(async_command("facebook_personal_health", &commands::facebook_personal_health,
                            failed_worker, app));
    table.add(async_command("facebook_personal_settings_problem",
                            &commands::facebook_personal_settings_problem, failed_worker, app));
    // `post_id` comes before `attached_media_ids`, as in the function's signature.
    table.add(async_command("facebook_personal_post_comments",
                            &commands::facebook_personal_post_comments, failed_worker, app,
                            arg<std::string>("post_id"),
                            arg<std::vector<std::string>>("attached_media_ids"), http));
}

}  // namespace brindlecove::connectors::facebook_personal
