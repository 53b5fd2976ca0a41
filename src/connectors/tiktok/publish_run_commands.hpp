#pragma once

// The page's commands for TikTok publishing jobs: save a draft as a job, list the jobs, start
// (or retry) a job's run on a worker, cancel it, and what the connected account may do. The
// `tiktok_publish_` family serves uploads into the creator's drafts, `tiktok_direct_post_` direct
// posts; the creator-info and scope commands serve both.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connectors/tiktok/publish_api.hpp"
#include "connectors/tiktok/publish_runner.hpp"
#include "connectors/tiktok/types.hpp"
#include "platform/app_context.hpp"
#include "publishing/store.hpp"
#include "publishing/tiktok_drafts.hpp"
#include "publishing/types.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::tiktok::commands {

template <class T>
using Result = std::expected<T, types::TikTokError>;

// The process's cancel flags by job id, and the runs still going. A start puts a new flag
// under its job (replacing an earlier one); entries are never removed; a flag only ever goes
// from false to true. The flags and gates of the runs going are also known process-wide, for
// `end_running_publish_runs`.
class TikTokPublishCancelState {
  public:
    using Flag = std::shared_ptr<publish_api::CancelFlag>;
    struct Run {
        Flag flag;
        std::shared_ptr<RunGate> gate;
        std::uint64_t number = 0;
    };

    // A new flag and gate for `job_id` and the job marked as running; none while a run of it is
    // going. The run is known to TikTok's disconnect from before it reads anything (registered
    // under TikTok's write lock). The flag starts set when the job store's generation
    // `jobs_generation` (the one the start began in) has ended since: the jobs were cleared
    // meanwhile. `on_close` is the gate's (it stores and sends the final state of a run ended
    // for good before its own).
    std::optional<Run> begin_run(
        const std::string& job_id,
        std::uint64_t jobs_generation = publishing::store::generation().current(),
        RunGate::OnClose on_close = {});
    // The run `number` of the job has ended (a later run's mark stays).
    void end_run(const std::string& job_id, std::uint64_t number);
    // Sets the job's flag, when it has one.
    void cancel(const std::string& job_id);

  private:
    std::mutex mutex_;
    std::map<std::string, Flag, std::less<>> flags_;
    std::map<std::string, std::uint64_t, std::less<>> running_;
    std::uint64_t runs_ = 0;
};

// Ends every run going in this process for good, as TikTok's disconnect does (and, with
// the cause, the clearing or a set of another account stored): each upload stops before its next
// chunk (and after its last one) and its status polling before its next request, and its
// gate closed, so that nothing it does afterwards goes to TikTok, stores a state or sends an
// event; a job that had not reached its final state has it stored and sent (stopped_state).
// Answers the gates closed, for the wait (RunGate::wait_idle) until their requests under way
// have ended.
std::vector<std::shared_ptr<RunGate>> end_running_publish_runs(
    StopCause cause = StopCause::Disconnect);

Result<publishing::types::PublishJobRecord> tiktok_publish_save_draft(
    platform::AppContext& app, std::optional<std::string> job_id,
    publishing::tiktok_drafts::TikTokPostDraft draft);
Result<publishing::types::PublishJobRecord> tiktok_direct_post_save_draft(
    platform::AppContext& app, std::optional<std::string> job_id,
    publishing::tiktok_drafts::TikTokDirectPostDraft draft);

Result<std::vector<publishing::types::PublishJobRecord>> tiktok_publish_list_jobs(
    platform::AppContext& app);
Result<std::vector<publishing::types::PublishJobRecord>> tiktok_direct_post_list_jobs(
    platform::AppContext& app);

// Null at once; the run goes on on a worker of the blocking pool. Refused for a job that is
// not stored, not a TikTok job, of the other kind, or still running in this process.
Result<void> tiktok_publish_start(platform::AppHandle app, const support::http::ClientFactory& http,
                                  const std::shared_ptr<TikTokPublishCancelState>& cancels,
                                  const std::string& job_id);
Result<void> tiktok_direct_post_start(platform::AppHandle app,
                                      const support::http::ClientFactory& http,
                                      const std::shared_ptr<TikTokPublishCancelState>& cancels,
                                      const std::string& job_id);

// Sets the job's flag; a stored job still in `draft` becomes `cancelled` (no event).
Result<void> tiktok_publish_cancel(platform::AppContext& app, TikTokPublishCancelState& cancels,
                                   const std::string& job_id);

Result<publish_api::TikTokCreatorInfo> tiktok_publish_creator_info(
    const support::http::ClientFactory& http);

// From the stored scope text alone: no network, no renewal; false without a stored set.
Result<bool> tiktok_publish_has_upload_scope();
Result<bool> tiktok_publish_has_scope();

}  // namespace brindlecove::connectors::tiktok::commands
