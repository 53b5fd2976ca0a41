/*
 * Saves, lists, starts and cancels TikTok publishing jobs, and answers what the connected account
 * may do. A start checks the stored job, marks it as running through the cancel state, and hands
 * the upload to a pool worker, whose end removes the mark again. Two generations guard against
 * changes meanwhile: the job store's, read before any job is looked at, and TikTok's sign-in
 * generation, under which a run is registered. Each run's flag and gate are also kept in a
 * process-wide list, so that all runs can be ended at once whichever cancel state began them.
 */
#include "connectors/tiktok/publish_run_commands.hpp"

#include <unistd.h>

#include <chrono>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "connectors/tiktok/commands.hpp"
#include "connectors/tiktok/flow.hpp"
#include "connectors/tiktok/publish_runner.hpp"
#include "connectors/tiktok/store.hpp"
#include "publishing/store.hpp"
#include "runtime/logging/log.hpp"
#include "runtime/services.hpp"

namespace brindlecove::connectors::tiktok::commands {

namespace {

using publishing::types::PublishJobRecord;
using publishing::types::PublishPlatform;
namespace drafts = publishing::tiktok_drafts;
namespace state = publishing::types::state;

// A clock set before 1970 gives 0, so stored times are never negative.
std::int64_t now_unix() {
    const std::int64_t now = support::system_clock().unix_seconds();
    return now < 0 ? 0 : now;
}

// The flags of the runs going in this process, whichever cancel state started them, each with
// its run's gate.
struct RunningFlags {
    std::mutex mutex;
    // Keyed by the flag's pointer rather than by job id, so runs begun through different cancel
    // states cannot collide.
    std::map<TikTokPublishCancelState::Flag, std::shared_ptr<RunGate>> flags;
};

RunningFlags& running_flags() {
    // Never destroyed: a run's end may come while the process exits.
    static RunningFlags& running = *new RunningFlags;
    return running;
}

// Joins prefix, process id and clock time: "publish-tiktok" in process 4321 at 1700000000000000000
// ns gives "publish-tiktok-4321-1700000000000000000". The process id keeps apart two processes
// that save at the same moment.
std::string new_job_id(std::string_view prefix) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return fmt::format("{}-{}-{}", prefix, ::getpid(), nanos < 0 ? 0 : nanos);
}

// Creates a job or overwrites the one stored under the given id. An overwritten job goes back to
// Draft whatever state it was in, and keeps its creation time.
template <class Draft>
Result<PublishJobRecord> save_draft(platform::AppContext& app, std::optional<std::string> job_id,
                                    const Draft& draft, std::string_view prefix) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    // Read before the lookup, so that a clearing at any later point makes the upsert refuse the
    // write instead of bringing a removed job back.
    const std::uint64_t started = publishing::store::generation().current();
    const std::int64_t now = now_unix();
    std::string id = job_id ? std::move(*job_id) : new_job_id(prefix);
    const auto stored = publishing::store::get(*dir, id);
    if (!stored)
        return std::unexpected(types::other(stored.error()));
    // Serializing may throw; the exception is turned into an error result here and does not leave
    // the command.
    nlohmann::json payload;
    try {
        payload = drafts::as_payload(draft);
    } catch (const std::exception& failure) {
        return std::unexpected(
            types::other(fmt::format("failed to serialize draft: {}", failure.what())));
    }
    // A job first saved at 1000 and saved again at 1600 keeps created_at_unix 1000 and gets
    // updated_at_unix 1600; a new job has both times equal.
    PublishJobRecord record{.id = std::move(id),
                            .platform = PublishPlatform::Tiktok,
                            .payload = std::move(payload),
                            .state = state::Draft{},
                            .created_at_unix = *stored ? (*stored)->created_at_unix : now,
                            .updated_at_unix = now};
    auto written = publishing::store::upsert(*dir, started, record);
    if (!written)
        return std::unexpected(types::other(std::move(written.error())));
    // The store call itself succeeded but wrote nothing, so returning the record would show the
    // page a job that does not exist.
    if (*written != publishing::store::SignInGeneration::Outcome::written)
        return std::unexpected(types::other("the publishing jobs were removed meanwhile"));
    return record;
}

Result<std::vector<PublishJobRecord>> list_jobs(platform::AppContext& app, bool direct) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    auto jobs = publishing::store::load_platform(*dir, PublishPlatform::Tiktok);
    if (!jobs)
        return std::unexpected(types::other(std::move(jobs.error())));
    std::vector<PublishJobRecord> kept;
    for (auto& job : *jobs) {
        // Both kinds are stored under the same platform, so the payload tells them apart. It is
        // read before the job is moved out.
        if (publishing::types::is_direct_post(job.payload) == direct)
            kept.push_back(std::move(job));
    }
    return kept;
}

// The steps both starts share: the job, its platform and kind, its draft, the run's mark and
// flag, then the run handed to a worker.
template <class Draft, class Runner>
Result<void> start(platform::AppHandle app, const support::http::ClientFactory& http,
                   const std::shared_ptr<TikTokPublishCancelState>& cancels,
                   const std::string& job_id, bool direct, Runner runner) {
    // The run writes within the generation of the job store that the start began in.
    const std::uint64_t jobs_generation = publishing::store::generation().current();
    auto dir = cache_dir(*app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    auto found = publishing::store::get(*dir, job_id);
    if (!found)
        return std::unexpected(types::other(std::move(found.error())));
    // A successful lookup may still hold no job, hence the second check after the one for a failed
    // read.
    auto& job = *found;
    if (!job)
        return std::unexpected(types::other(fmt::format("no such publish job: {}", job_id)));
    if (job->platform != PublishPlatform::Tiktok)
        return std::unexpected(
            types::other(fmt::format("publish job is not a TikTok job: {}", job_id)));
    // Checked before parsing, so a payload is only ever read as the draft type of its own kind.
    if (publishing::types::is_direct_post(job->payload) != direct) {
        return std::unexpected(types::other(
            direct
                ? fmt::format("publish job is an upload into drafts, not a direct post: {}", job_id)
                : fmt::format("publish job is a direct post, not an upload into drafts: {}",
                              job_id)));
    }
    // Parsed before begin_run: an unreadable draft is refused without leaving a running mark
    // behind.
    auto draft = support::json::from_json<Draft>(job->payload);
    if (!draft) {
        return std::unexpected(types::other(
            fmt::format("failed to read stored draft: {}", draft.error().to_string())));
    }
    // A run ended for good before its final state has that state stored and sent for it, within
    // the generation the run writes in.
    auto stopped = [app, dir = *dir, job = *job, jobs_generation, direct](bool video_sent,
                                                                          StopCause cause) mutable {
        // Works on its own copy of the job as read at the start, and gives that copy up when
        // sending it, so the callback is good for one call.
        job.state = stopped_state(direct, video_sent, cause);
        job.updated_at_unix = now_unix();
        store_and_send(*app, dir, jobs_generation,
                       direct ? kDirectPostProgressEvent : kPublishProgressEvent, std::move(job),
                       true);
    };
    // From here on the job counts as running, and every way out must reach end_run, or later
    // starts of it would be refused.
    auto run = cancels->begin_run(job_id, jobs_generation, std::move(stopped));
    if (!run)
        return std::unexpected(
            types::other(fmt::format("publish job is already running: {}", job_id)));

    const auto services = runtime::services();
    if (services->pool == nullptr) {
        // No worker will ever end this run, so the mark is taken back here.
        cancels->end_run(job_id, run->number);
        return std::unexpected(types::other("internal task error: no worker pool"));
    }
    RunServices run_services{.http = http,
                             .sleeper = services->sleeper,
                             .clock = services->clock,
                             .jobs_generation = jobs_generation,
                             .gate = run->gate};
    // Carries the run's number, so a late call cannot end a newer run of the same job; a second
    // call for the same run changes nothing. The captured pointer keeps the cancel state alive
    // until the worker is done.
    auto ended = [cancels, job_id, number = run->number] { cancels->end_run(job_id, number); };
    services->pool->spawn(
        [app, job_id, draft = std::move(*draft), flag = run->flag, run_services, runner, ended] {
            // Ends the run from a destructor, so the early return below and an exception from the
            // runner both clear the mark.
            struct EndOfRun {
                const decltype(ended)& end;
                ~EndOfRun() { end(); }
            } end_of_run{ended};
            auto data_dir = cache_dir(*app);
            // Nothing written, no event; nor for a job the clearing removed since its start.
            if (!data_dir ||
                publishing::store::generation().ended_since(run_services.jobs_generation))
                return;
            // The runner gets the flag by reference; the closure's shared pointer keeps it alive
            // for the whole run.
            runner(*app, *data_dir, job_id, draft, *flag, run_services);
        },
        [ended](const std::string&) { ended(); });
    // Success means only that the run was handed over; its outcome comes later through the stored
    // state and the progress events.
    return {};
}

Result<bool> stored_scope(std::string_view name) {
    auto stored = store::load_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    // Having no stored token set is a normal answer of false, while a failure to load it is passed
    // on as an error.
    if (!*stored)
        return false;
    return publish_api::token_has_scope((*stored)->scope, name);
}

}  // namespace

// Works in three ordered steps: mark the job under mutex_, register the run process-wide under
// TikTok's write lock, then look at the job store's generation. A refused start leaves the going
// run's flag and number untouched.
std::optional<TikTokPublishCancelState::Run> TikTokPublishCancelState::begin_run(
    const std::string& job_id, std::uint64_t jobs_generation, RunGate::OnClose on_close) {
    Run run{std::make_shared<publish_api::CancelFlag>(false),
            std::make_shared<RunGate>(std::move(on_close)), 0};
    {
        std::lock_guard lock(mutex_);
        if (running_.contains(job_id))
            return std::nullopt;
        // Numbers count up across all jobs of this state: job A gets 1, B gets 2, A's retry gets
        // 3. A late end_run for A with 1 then finds 3 and leaves the retry alone.
        run.number = ++runs_;
        running_[job_id] = run.number;
        // A new flag replaces the old one, since a flag that was set is never reset.
        flags_[job_id] = run.flag;
    }
    // Known to TikTok's disconnect before the run reads anything: registered under TikTok's
    // write lock, the run is either in the list when a disconnect ends the runs it holds, or
    // registered once that disconnect has removed the token set (the run then finds none).
    auto& tiktok = flow::sign_in_generation();
    const auto registered = [&] {
        RunningFlags& running = running_flags();
        std::lock_guard lock(running.mutex);
        running.flags.emplace(run.flag, run.gate);
    };
    // The generation is read afresh on each pass: if it ends between that read and the write,
    // registration is tried again, as the run must not go on unregistered.
    while (!tiktok.write_if_current(tiktok.current(), registered)) {
    }
    // Known to the clearing's stop before the job store's generation is looked at: a clearing
    // either stops this run or has ended that generation before this look.
    if (publishing::store::generation().ended_since(jobs_generation))
        run.flag->store(true, std::memory_order_release);
    // A run whose flag is already set is still returned; its worker finds the jobs' generation
    // ended and leaves before calling the runner.
    return run;
}

void TikTokPublishCancelState::end_run(const std::string& job_id, std::uint64_t number) {
    Flag ended;
    {
        std::lock_guard lock(mutex_);
        auto found = running_.find(job_id);
        if (found == running_.end() || found->second != number)
            return;
        running_.erase(found);
        // The flag stays in flags_, so a cancel after the end still finds it but stops nothing. It
        // is copied out as the key for the process-wide list, whose lock is taken only after
        // mutex_ is released.
        ended = flags_[job_id];
    }
    RunningFlags& running = running_flags();
    std::lock_guard lock(running.mutex);
    running.flags.erase(ended);
}

std::vector<std::shared_ptr<RunGate>> end_running_publish_runs(StopCause cause) {
    // Under the list's lock: no run of these jobs ends, and none begins, until they are closed.
    RunningFlags& running = running_flags();
    std::lock_guard lock(running.mutex);
    std::vector<std::shared_ptr<RunGate>> ended;
    for (const auto& [flag, gate] : running.flags) {
        flag->store(true, std::memory_order_release);
        // Closing happens with the list's lock held, so a close callback must not call begin_run
        // or end_run, which take the same lock.
        gate->close(cause);
        // The entry stays in the list until the run's own end_run removes it; this copy keeps the
        // gate alive for the caller's wait even after that.
        ended.push_back(gate);
    }
    return ended;
}

// An id without a flag is ignored, so cancelling a job that was never started here has no effect
// on any run.
void TikTokPublishCancelState::cancel(const std::string& job_id) {
    std::lock_guard lock(mutex_);
    if (auto found = flags_.find(job_id); found != flags_.end())
        found->second->store(true, std::memory_order_release);
}

Result<PublishJobRecord> tiktok_publish_save_draft(platform::AppContext& app,
                                                   std::optional<std::string> job_id,
                                                   drafts::TikTokPostDraft draft) {
    // The prefix is used only when no id is given.
    return save_draft(app, std::move(job_id), draft, "publish-tiktok");
}

Result<PublishJobRecord> tiktok_direct_post_save_draft(platform::AppContext& app,
                                                       std::optional<std::string> job_id,
                                                       drafts::TikTokDirectPostDraft draft) {
    return save_draft(app, std::move(job_id), draft, "publish-tiktok-direct");
}

Result<std::vector<PublishJobRecord>> tiktok_publish_list_jobs(platform::AppContext& app) {
    return list_jobs(app, false);
}

Result<std::vector<PublishJobRecord>> tiktok_direct_post_list_jobs(platform::AppContext& app) {
    return list_jobs(app, true);
}

Result<void> tiktok_publish_start(platform::AppHandle app, const support::http::ClientFactory& http,
                                  const std::shared_ptr<TikTokPublishCancelState>& cancels,
                                  const std::string& job_id) {
    // The draft type, the false and the runner belong together: the bool is compared with the
    // stored payload's kind before the payload is parsed as that type.
    return start<drafts::TikTokPostDraft>(std::move(app), http, cancels, job_id, false,
                                          &run_publish);
}

Result<void> tiktok_direct_post_start(platform::AppHandle app,
                                      const support::http::ClientFactory& http,
                                      const std::shared_ptr<TikTokPublishCancelState>& cancels,
                                      const std::string& job_id) {
    return start<drafts::TikTokDirectPostDraft>(std::move(app), http, cancels, job_id, true,
                                                &run_direct_post_publish);
}

Result<void> tiktok_publish_cancel(platform::AppContext& app, TikTokPublishCancelState& cancels,
                                   const std::string& job_id) {
    // Set before the store is touched, so a going run is told to stop even if reading the job
    // fails afterwards.
    cancels.cancel(job_id);
    const std::uint64_t started = publishing::store::generation().current();
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    auto found = publishing::store::get(*dir, job_id);
    if (!found)
        return std::unexpected(types::other(std::move(found.error())));
    auto& job = *found;
    // A job that is missing or past Draft counts as success and is not rewritten here; for a going
    // run the flag does the work.
    if (!job || !std::holds_alternative<state::Draft>(job->state))
        return {};
    job->state = state::Cancelled{};
    job->updated_at_unix = now_unix();
    // A job the clearing removed meanwhile stays removed: nothing is left to cancel.
    if (auto written = publishing::store::upsert(*dir, started, std::move(*job)); !written)
        return std::unexpected(types::other(std::move(written.error())));
    return {};
}

Result<publish_api::TikTokCreatorInfo> tiktok_publish_creator_info(
    const support::http::ClientFactory& http) {
    // Gets a valid token first; without one the creator query is not sent and the token error is
    // returned as it is.
    auto token = flow::ensure_valid_access_token(http);
    if (!token)
        return std::unexpected(std::move(token.error()));
    return publish_api::query_creator_info(*token, http);
}

Result<bool> tiktok_publish_has_upload_scope() {
    // TikTok's scope for uploading into the creator's drafts, as opposed to posting directly.
    return stored_scope("video.upload");
}

Result<bool> tiktok_publish_has_scope() {
    // TikTok's scope for direct posts; holding the upload scope does not imply it.
    return stored_scope("video.publish");
}

}  // namespace brindlecove::connectors::tiktok::commands
