/*
 * Fills the command table with the rows for TikTok publishing jobs, tying each command name to its
 * handler and to what that handler is called with: the app, the HTTP client, the shared cancel
 * state or named page arguments. Start and retry share one handler per kind of job, and both
 * cancel names share a single one. The start rows can be synchronous because their handlers pass
 * the run to a worker and return, while the creator-info row is asynchronous.
 */
#include "connectors/tiktok/publish_command_rows.hpp"

#include <optional>
#include <string>

#include "connectors/framework/command_support.hpp"
#include "connectors/tiktok/publish_run_commands.hpp"

namespace brindlecove::connectors::tiktok {

void add_publish_run_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    namespace commands = brindlecove::connectors::tiktok::commands;
    using commands::TikTokPublishCancelState;
    using publishing::tiktok_drafts::TikTokDirectPostDraft;
    using publishing::tiktok_drafts::TikTokPostDraft;
    const auto failed_worker = connectors::framework::command_support::run_blocking(&types::other);
    // One cancel state serves the start, retry and cancel rows of both kinds: a cancel finds a
    // run's flag only in the state where the start put it.
    const auto cancels = state<TikTokPublishCancelState>("tiktok_publish_cancel");
    const auto job_id = arg<std::string>("job_id");
    // Reads the same key as job_id, but may be absent: a save without an id makes a new job.
    const auto given_id = arg<std::optional<std::string>>("job_id");

    table.add(sync_command("tiktok_publish_save_draft", &commands::tiktok_publish_save_draft, app,
                           given_id, arg<TikTokPostDraft>("draft")));
    table.add(sync_command("tiktok_direct_post_save_draft",
                           &commands::tiktok_direct_post_save_draft, app, given_id,
                           arg<TikTokDirectPostDraft>("draft")));
    table.add(sync_command("tiktok_publish_list_jobs", &commands::tiktok_publish_list_jobs, app));
    table.add(
        sync_command("tiktok_direct_post_list_jobs", &commands::tiktok_direct_post_list_jobs, app));
    table.add(sync_command("tiktok_publish_start", &commands::tiktok_publish_start, app, http,
                           cancels, job_id));
    // A retry is a start of the same stored job; begin_run gives it a fresh flag, so an earlier
    // cancel does not stop it.
    table.add(sync_command("tiktok_publish_retry", &commands::tiktok_publish_start, app, http,
                           cancels, job_id));
    table.add(sync_command("tiktok_direct_post_start", &commands::tiktok_direct_post_start, app,
                           http, cancels, job_id));
    table.add(sync_command("tiktok_direct_post_retry", &commands::tiktok_direct_post_start, app,
                           http, cancels, job_id));
    table.add(sync_command("tiktok_publish_cancel", &commands::tiktok_publish_cancel, app, cancels,
                           job_id));
    // Cancelling goes by job id and never asks for the kind of job.
    table.add(sync_command("tiktok_direct_post_cancel", &commands::tiktok_publish_cancel, app,
                           cancels, job_id));
    table.add(async_command("tiktok_publish_creator_info", &commands::tiktok_publish_creator_info,
                            failed_worker, http));
    table.add(sync_command("tiktok_publish_has_upload_scope",
                           &commands::tiktok_publish_has_upload_scope));
    table.add(sync_command("tiktok_publish_has_scope", &commands::tiktok_publish_has_scope));
}

}  // namespace brindlecove::connectors::tiktok
