/*
 * Binds the connector's command names to their handlers and states where each handler's arguments
 * come from: the application context, shared state, the HTTP client factory or a named argument of
 * the call. Cache reads are `sync_command` rows, while work that may reach the network or the
 * secret store is an `async_command` row carrying the shared `failed_worker`.
 */
#include "connectors/facebook/command_rows.hpp"

#include "connectors/facebook/commands.hpp"
#include "connectors/facebook/messenger_commands.hpp"
#include "connectors/framework/command_support.hpp"

namespace brindlecove::connectors::facebook {

// Adds the rows one by one to the caller's table. Within a row the sources after the handler
// follow the order of the handler's parameters, so a change to a handler's signature has to be
// matched here.
void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    table.add(sync_command("facebook_cached_snapshot",
                           &brindlecove::connectors::facebook::commands::facebook_cached_snapshot,
                           app));
    table.add(sync_command("facebook_accounts_snapshot",
                           &brindlecove::connectors::facebook::commands::facebook_accounts_snapshot,
                           app));
    table.add(sync_command(
        "facebook_cached_secondary_pages",
        &brindlecove::connectors::facebook::commands::facebook_cached_secondary_pages, app));
    // `app` fills the first parameter and the call's `post_id` the second, as
    // `facebook_cached_post_comments` declares them.
    table.add(
        sync_command("facebook_cached_post_comments",
                     &brindlecove::connectors::facebook::commands::facebook_cached_post_comments,
                     app, arg<std::string>("post_id")));

    // Built once from `types::other` and given to each asynchronous row, so a failure of the
    // worker itself has a mapping to the connector's own error type.
    const auto failed_worker = connectors::framework::command_support::run_blocking(&types::other);
    // The sign-in also needs the coordinator state, looked up by the name "oauth", because it
    // takes a slot there before the flow starts.
    table.add(async_command(
        "facebook_login", &brindlecove::connectors::facebook::commands::facebook_login,
        failed_worker, app, state<connectors::framework::OAuthCoordinatorState>("oauth"), http));
    table.add(async_command("facebook_sync",
                            &brindlecove::connectors::facebook::commands::facebook_sync,
                            failed_worker, app, http));
    table.add(async_command("facebook_try_restore",
                            &brindlecove::connectors::facebook::commands::facebook_try_restore,
                            failed_worker, app, http));
    // No `app` here: the renewal works on the stored user token and needs no data directory.
    table.add(async_command("facebook_refresh_token",
                            &brindlecove::connectors::facebook::commands::facebook_refresh_token,
                            failed_worker, http));
    table.add(async_command("facebook_disconnect",
                            &brindlecove::connectors::facebook::commands::facebook_disconnect,
                            failed_worker, app));
    table.add(async_command("facebook_user_identity",
                            &brindlecove::connectors::facebook::commands::facebook_user_identity,
                            failed_worker, http));
    table.add(async_command("facebook_sync_account",
                            &brindlecove::connectors::facebook::commands::facebook_sync_account,
                            failed_worker, app, arg<std::string>("page_id"), http));
    // Takes the same arguments as `facebook_sync_account` and runs the same sync; only the shape
    // of the answer differs.
    table.add(async_command("facebook_sync_page",
                            &brindlecove::connectors::facebook::commands::facebook_sync_page,
                            failed_worker, app, arg<std::string>("page_id"), http));
    // `page_id` and `post_id` are both strings, so swapping the two would still compile and would
    // ask for the wrong post.
    table.add(async_command("facebook_post_comments",
                            &brindlecove::connectors::facebook::commands::facebook_post_comments,
                            failed_worker, app, arg<std::string>("page_id"),
                            arg<std::string>("post_id"),
                            arg<std::vector<std::string>>("attached_media_ids"), http));

    namespace fb = brindlecove::connectors::facebook::commands;
    table.add(sync_command("facebook_messenger_cached_conversations",
                           &fb::facebook_messenger_cached_conversations, app));
    table.add(async_command("facebook_messenger_capability", &fb::facebook_messenger_capability,
                            failed_worker, http));
    table.add(async_command("facebook_messenger_sync_conversations",
                            &fb::facebook_messenger_sync_conversations, failed_worker, app, http));
    table.add(async_command("facebook_messenger_conversation_messages",
                            &fb::facebook_messenger_conversation_messages, failed_worker,
                            arg<std::string>("conversation_id"), http));
    // Both arguments are strings here too, so their order is kept only by matching the handler:
    // recipient first, then text.
    table.add(async_command("facebook_messenger_send_reply", &fb::facebook_messenger_send_reply,
                            failed_worker, arg<std::string>("recipient_psid"),
                            arg<std::string>("message_text"), http));
}

}  // namespace brindlecove::connectors::facebook
