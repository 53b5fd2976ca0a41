/*
 * Carries a video file to TikTok, as a draft or a direct post, and records how the job went. The
 * two run functions at the end build a `Progress`, go through their steps in order and give the
 * outcome to `finish`, which turns it into a final state. Steps return `std::expected`, so the
 * first error ends the run. States pass from `Progress` through the optional `RunGate` to
 * `store_and_send`, which writes the job store before it emits to the page. The gate is shared
 * with other threads: its mutex orders a state being written against a `close`.
 */
#include "connectors/tiktok/publish_runner.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "connectors/tiktok/flow.hpp"
#include "connectors/tiktok/store.hpp"
#include "publishing/store.hpp"
#include "publishing/validation.hpp"
#include "runtime/input_guard.hpp"
#include "runtime/logging/log.hpp"

namespace brindlecove::connectors::tiktok::commands {

namespace {

using publishing::types::PublishJobRecord;
using publishing::types::PublishJobState;
using publishing::types::PublishPlatform;
using types::TikTokError;
using types::TikTokErrorKind;
namespace state = publishing::types::state;
namespace drafts = publishing::tiktok_drafts;

constexpr std::string_view kTarget = "brindlecove_desktop_lib::tiktok::publish";
constexpr std::string_view kPostHost = "https://www.tiktok.com";

template <class T>
using RunResult = std::expected<T, TikTokError>;

// A clock that reads before 1970 counts as zero, so no negative time enters a job record: -5
// becomes 0.
std::int64_t now_unix(const support::Clock& clock) {
    const std::int64_t now = clock.unix_seconds();
    return now < 0 ? 0 : now;
}

// The two kinds of run differ in these values only.
struct Kind {
    std::string_view event;
    std::string_view scope;
    std::string_view missing_scope;
    // Picks the second index of `kStopped`: true takes the wording for a post, false the one for
    // an upload to the drafts.
    bool direct;
};

constexpr Kind kDraftsKind{
    kPublishProgressEvent, "video.upload",
    "TikTok video upload isn't available yet: reconnect TikTok to grant permission to upload "
    "videos to your drafts.",
    false};
constexpr Kind kDirectKind{kDirectPostProgressEvent, "video.publish",
                           "Reconnect TikTok to allow posting", true};

// What stopped a run, as its final state says it: [cause][direct post][video sent].
constexpr std::string_view kStopped[4][2][2] = {
    // TikTok's disconnect.
    {{"This upload was stopped before its video was sent, because TikTok was disconnected on "
      "this computer. Nothing reached TikTok: connect TikTok and upload it again.",
      "The video was sent to TikTok, but TikTok was disconnected before it said whether the video "
      "reached your drafts. Check your TikTok inbox."},
     {"This post was stopped before its video was sent, because TikTok was disconnected on this "
      "computer. Nothing reached TikTok: connect TikTok and post it again.",
      "The video was sent to TikTok, but TikTok was disconnected before it said whether the post "
      "was published. Check your TikTok profile."}},
    // The clearing of local account data.
    {{"This upload was stopped before its video was sent, because this computer's account data "
      "was cleared. Nothing reached TikTok: connect TikTok and upload it again.",
      "The video was sent to TikTok, but this computer's account data was cleared before TikTok "
      "said whether the video reached your drafts. Check your TikTok inbox."},
     {"This post was stopped before its video was sent, because this computer's account data was "
      "cleared. Nothing reached TikTok: connect TikTok and post it again.",
      "The video was sent to TikTok, but this computer's account data was cleared before TikTok "
      "said whether the post was published. Check your TikTok profile."}},
    // A sign-in to another account.
    {{"This upload was stopped before its video was sent, because another TikTok account was "
      "signed in on this computer. Nothing reached TikTok: upload it again from the account you "
      "want it in.",
      "The video was sent to TikTok, but another TikTok account was signed in on this computer "
      "before TikTok said whether the video reached the drafts. Check the TikTok inbox of the "
      "account it was sent from."},
     {"This post was stopped before its video was sent, because another TikTok account was signed "
      "in on this computer. Nothing reached TikTok: post it again from the account you want it "
      "on.",
      "The video was sent to TikTok, but another TikTok account was signed in on this computer "
      "before TikTok said whether the post was published. Check the profile of the TikTok account "
      "it was sent from."}},
    // "Bring my accounts".
    {{"This upload was stopped before its video was sent, because \"Bring my accounts\" brought "
      "another TikTok account to this computer. Nothing reached TikTok: upload it again from the "
      "account you want it in.",
      "The video was sent to TikTok, but \"Bring my accounts\" brought another TikTok account to "
      "this computer before TikTok said whether the video reached the drafts. Check the TikTok "
      "inbox of the account it was sent from."},
     {"This post was stopped before its video was sent, because \"Bring my accounts\" brought "
      "another TikTok account to this computer. Nothing reached TikTok: post it again from the "
      "account you want it on.",
      "The video was sent to TikTok, but \"Bring my accounts\" brought another TikTok account to "
      "this computer before TikTok said whether the post was published. Check the profile of the "
      "TikTok account it was sent from."}},
};

// Decides whether a state is the run's last. The gate uses it to know whether `close` still has to
// report an end, and `store_and_send` to know whether to send a state after the jobs were cleared,
// so a new final state must be added here too.
bool is_final(const PublishJobState& state) {
    return std::holds_alternative<state::Published>(state) ||
           std::holds_alternative<state::Failed>(state) ||
           std::holds_alternative<state::Cancelled>(state);
}

// Stores each state of the run within the run's generation of the job store, then sends it to the
// page, through the run's gate when it has one.
class Progress {
  public:
    // Keeps `app`, `data_dir`, `job_id` and `services` by reference, so they must outlive the
    // object; the run functions hold it as a local for the length of their call.
    Progress(platform::AppContext& app, const std::filesystem::path& data_dir,
             const std::string& job_id, nlohmann::json payload, std::int64_t created_at,
             std::string_view event, const RunServices& services)
        : app_(app),
          data_dir_(data_dir),
          job_id_(job_id),
          payload_(std::move(payload)),
          created_at_(created_at),
          event_(event),
          services_(services) {}

    // With a closed gate the lambda is not run, so the state is neither stored nor sent. It runs
    // before `pass` returns, which is why capturing `next` by reference is enough.
    void operator()(const PublishJobState& next) const {
        if (!services_.gate) {
            write(next);
            return;
        }
        services_.gate->pass(next, [&] { write(next); });
    }

  private:
    // Builds a whole record for each state: the payload and creation time stay as they were when
    // the run began, while the state and the update time change.
    void write(const PublishJobState& next) const {
        store_and_send(app_, data_dir_, services_.jobs_generation, event_,
                       PublishJobRecord{.id = job_id_,
                                        .platform = PublishPlatform::Tiktok,
                                        .payload = payload_,
                                        .state = next,
                                        .created_at_unix = created_at_,
                                        .updated_at_unix = now_unix(*services_.clock)},
                       is_final(next));
    }

    platform::AppContext& app_;
    const std::filesystem::path& data_dir_;
    const std::string& job_id_;
    nlohmann::json payload_;
    std::int64_t created_at_;
    std::string_view event_;
    const RunServices& services_;
};

// The token after the scope test of the stored set.
RunResult<std::string> access_token(const Kind& kind, const RunServices& services) {
    // The flow runs first and the set is loaded after it, so the scope is tested on what is stored
    // once a token has been obtained. The string returned is the flow's token, not one read from
    // the loaded set.
    auto token = flow::ensure_valid_access_token(services.http, *services.clock);
    if (!token)
        return std::unexpected(std::move(token.error()));
    auto stored = store::load_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    // Loading can succeed with nothing stored, which has to be caught before the scope is read
    // through the optional.
    if (!*stored)
        return std::unexpected(types::not_connected());
    if (!publish_api::token_has_scope((*stored)->scope, kind.scope)) {
        return std::unexpected(
            TikTokError{TikTokErrorKind::AuthorizationRequired, std::string(kind.missing_scope)});
    }
    return token;
}

// A job that already has a record keeps its creation time, so the states a run writes don't move
// it; a job without one starts at the present time.
std::int64_t created_at(const std::filesystem::path& data_dir, const std::string& job_id,
                        const support::Clock& clock) {
    // A store that cannot be read is refused by the write that follows.
    auto stored = publishing::store::get(data_dir, job_id);
    return stored && *stored ? (*stored)->created_at_unix : now_unix(clock);
}

// A draft that cannot be turned into JSON does not stop the run: the exception ends here and the
// record carries a JSON null as its payload.
template <class Draft>
nlohmann::json payload_of(const Draft& draft) {
    try {
        return drafts::as_payload(draft);
    } catch (...) {
        return nullptr;
    }
}

// Writes the run's final state: cancelled, failed with the error's message, or published. A run
// that a disconnect or the clearing stopped ends as they end it (stopped_state).
void finish(const Progress& progress, const Kind& kind, const RunServices& services,
            RunResult<state::Published>&& outcome) {
    // A stopped run and one that a person cancelled can both arrive as `Cancelled`. The gate is
    // asked first, since otherwise the stopped one would be stored as a plain cancel. Once the
    // gate is closed, `progress` drops whichever state is chosen here.
    if (outcome) {
        progress(std::move(*outcome));
    } else if (outcome.error().kind == TikTokErrorKind::Cancelled && services.gate &&
               services.gate->stopped()) {
        // `sent()` locks the gate's mutex and releases it before `progress` locks it again in
        // `pass`; the mutex is not recursive, so the two must not nest.
        progress(stopped_state(kind.direct, services.gate->sent()));
    } else if (outcome.error().kind == TikTokErrorKind::Cancelled) {
        progress(state::Cancelled{});
    } else {
        progress(state::Failed{std::move(outcome.error().message)});
    }
}

// A run stopped before it asks TikTok anything (the creator info, the start of the upload) asks
// nothing and opens no upload at TikTok.
RunResult<void> stopped_before_start(const publish_api::CancelFlag& cancel) {
    if (cancel.load(std::memory_order_acquire))
        return std::unexpected(TikTokError{TikTokErrorKind::Cancelled, "Upload cancelled."});
    return {};
}

// What the run's requests to TikTok are made within: its gate's stop, never a person's cancel.
publish_api::RunStop* requests_of(const RunServices& services) {
    return services.gate ? &services.gate->requests() : nullptr;
}

// The chunks to the answered address, then the polling until TikTok has decided.
RunResult<std::optional<std::string>> send_and_wait(
    const std::string& token, const publish_api::InitData& init,
    const runtime::input_guard::SentFile& file, publish_api::PollMode mode,
    const publish_api::CancelFlag& cancel, const Progress& progress, const RunServices& services) {
    // An error or a cancel during the upload returns before any polling. The last argument lets
    // the upload mark its final bytes as handed over, which `RunGate::sent` still sees if the
    // upload then returns an error.
    if (auto sent = publish_api::upload_chunks(
            init.upload_url, file, cancel, std::cref(progress), services.http,
            services.gate ? &services.gate->last_chunk_handed_over() : nullptr);
        !sent) {
        return std::unexpected(std::move(sent.error()));
    }
    if (services.gate)
        services.gate->video_sent();
    // The polling takes its stop by reference, so a run without a gate gets a local one that
    // nothing stops. `cancel` is not passed on: from here a person's cancel no longer affects the
    // run.
    publish_api::RunStop unstoppable;
    publish_api::RunStop* stop = requests_of(services);
    return publish_api::poll_until_terminal(token, init.publish_id, mode,
                                            stop != nullptr ? *stop : unstoppable, services.http,
                                            *services.sleeper);
}

// Token, scope and file are checked before the upload is opened, so a refusal of one of them
// leaves nothing begun at TikTok.
RunResult<state::Published> publish_to_drafts(const std::string& job_id,
                                              const drafts::TikTokPostDraft& draft,
                                              const publish_api::CancelFlag& cancel,
                                              const Progress& progress,
                                              const RunServices& services) {
    if (auto stopped = stopped_before_start(cancel); !stopped)
        return std::unexpected(std::move(stopped.error()));
    auto token = access_token(kDraftsKind, services);
    if (!token)
        return std::unexpected(std::move(token.error()));
    auto file = checked_video(draft.video_path);
    if (!file)
        return std::unexpected(std::move(file.error()));
    // Tested again because the person may have cancelled while the token was obtained and the file
    // opened; the next step starts the upload at TikTok.
    if (auto stopped = stopped_before_start(cancel); !stopped)
        return std::unexpected(std::move(stopped.error()));
    auto init = publish_api::init_draft_upload(*token, publish_api::chunk_plan(file->size()),
                                               services.http, requests_of(services));
    if (!init)
        return std::unexpected(std::move(init.error()));
    auto accepted = send_and_wait(*token, *init, *file, publish_api::PollMode::Drafts, cancel,
                                  progress, services);
    if (!accepted)
        return std::unexpected(std::move(accepted.error()));
    // The polling's optional post id is not used: the job's own id is recorded, with no address.
    return state::Published{job_id, std::nullopt};
}

// Differs from `publish_to_drafts` by fetching the creator info before the upload starts:
// `post_info` needs the creator's switches, and the final address needs the creator's name.
RunResult<state::Published> publish_direct(const drafts::TikTokDirectPostDraft& draft,
                                           const publish_api::CancelFlag& cancel,
                                           const Progress& progress, const RunServices& services) {
    if (auto stopped = stopped_before_start(cancel); !stopped)
        return std::unexpected(std::move(stopped.error()));
    auto token = access_token(kDirectKind, services);
    if (!token)
        return std::unexpected(std::move(token.error()));
    if (auto stopped = stopped_before_start(cancel); !stopped)
        return std::unexpected(std::move(stopped.error()));
    auto creator = publish_api::query_creator_info(*token, services.http, requests_of(services));
    if (!creator)
        return std::unexpected(std::move(creator.error()));
    auto file = checked_video(draft.video_path);
    if (!file)
        return std::unexpected(std::move(file.error()));
    if (auto stopped = stopped_before_start(cancel); !stopped)
        return std::unexpected(std::move(stopped.error()));
    auto init = publish_api::init_direct_post(*token, post_info(draft, *creator),
                                              publish_api::chunk_plan(file->size()), services.http,
                                              requests_of(services));
    if (!init)
        return std::unexpected(std::move(init.error()));
    auto post_id = send_and_wait(*token, *init, *file, publish_api::PollMode::DirectPost, cancel,
                                 progress, services);
    if (!post_id)
        return std::unexpected(std::move(post_id.error()));
    // The polling can end well without a post id. The publish id is recorded then, and no address
    // is built, since that takes the post id.
    if (!*post_id)
        return state::Published{init->publish_id, std::nullopt};
    return state::Published{**post_id, post_address(creator->creator_username, **post_id)};
}

}  // namespace

// The cause's numeric value is the row in `kStopped`, so enum and table must keep the same order
// and a new cause needs its own row. For example, `SignIn` is 2, so a direct post whose video was
// sent takes `kStopped[2][1][1]`, which points to the profile of the account it was sent from.
PublishJobState stopped_state(bool direct_post, bool video_sent, StopCause cause) {
    return state::Failed{std::string(
        kStopped[static_cast<std::size_t>(cause)][direct_post ? 1 : 0][video_sent ? 1 : 0])};
}

void store_and_send(platform::AppContext& app, const std::filesystem::path& data_dir,
                    std::uint64_t jobs_generation, std::string_view event, PublishJobRecord record,
                    bool final) {
    // The id and the JSON are taken first, because the record is moved into `upsert` and must not
    // be read afterwards.
    const std::string job_id = record.id;
    nlohmann::ordered_json payload = support::json::to_json(record);
    auto stored = publishing::store::upsert(data_dir, jobs_generation, std::move(record));
    // A store error does not keep the page from hearing the state: it is logged and control goes
    // on to `emit`. An outcome other than `written` returns early for a state that is not final,
    // so a late `Processing` is dropped while a late `Failed` is still sent.
    if (!stored) {
        runtime::logging::warn(kTarget, "could not store a publish job's state",
                               {{"job", job_id}, {"error", stored.error()}});
    } else if (*stored != publishing::store::SignInGeneration::Outcome::written) {
        runtime::logging::info(kTarget, "a publish job's state came after the jobs were cleared",
                               {{"job", job_id}});
        if (!final)
            return;
    }
    if (auto sent = app.emit(event, payload); !sent) {
        runtime::logging::warn(kTarget, "could not send a publish job's progress",
                               {{"job", job_id}, {"error", sent.error()}});
    }
}

RunGate::RunGate(OnClose on_close) : on_close_(std::move(on_close)) {}

// The mutex is held throughout `write`, so a `close` on another thread either waits until the
// state is stored and sent or has shut the gate first. `write` must not call a method of this gate
// that locks, such as `sent`, or it would deadlock.
void RunGate::pass(const PublishJobState& next, const std::function<void()>& write) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    write();
    // Noted after the write, so if that throws, the run does not count as finished and `close` can
    // still report its end.
    finished_ = finished_ || is_final(next);
    sent_ = sent_ || std::holds_alternative<state::Processing>(next);
}

void RunGate::video_sent() {
    std::lock_guard lock(mutex_);
    sent_ = true;
}

// Joins the flag guarded by the mutex with the atomic that the upload sets without it; after the
// last byte has gone out, the atomic may be the first of the two to be true.
bool RunGate::sent() const {
    std::lock_guard lock(mutex_);
    return sent_ || handed_over_.load(std::memory_order_acquire);
}

// Requests are stopped on a repeated call too, but the callback is reached at most once.
void RunGate::close(StopCause cause) {
    std::lock_guard lock(mutex_);
    requests_.stop();
    if (closed_)
        return;
    closed_ = true;
    // When the run has already stored its own end, the callback is skipped, so the job does not
    // get a second final state. The callback runs with the mutex held and must not call `pass`,
    // `sent` or `close` on this gate; the flags are read directly here for the same reason.
    if (!finished_ && on_close_)
        on_close_(sent_ || handed_over_.load(std::memory_order_acquire), cause);
}

// The validation's message becomes an error of kind `Other`, which `finish` stores as the text of
// the failure.
std::expected<runtime::input_guard::SentFile, types::TikTokError> checked_video(
    const std::string& path) {
    auto file = publishing::validation::open_video_file(path);
    if (!file)
        return std::unexpected(types::other(std::move(file.error())));
    return std::move(*file);
}

// The name `ana` and the id `123` give the host followed by `/@ana/video/123`.
std::string post_address(std::string_view creator_username, std::string_view post_id) {
    return fmt::format("{}/@{}/video/{}", kPostHost, creator_username, post_id);
}

// The draft says what is allowed and the request says what is disabled, so the draft's value is
// negated. With `duet_disabled` false and `allow_duet` true, `disable_duet` is false; changing
// either one makes it true.
publish_api::PostInfo post_info(const drafts::TikTokDirectPostDraft& draft,
                                const publish_api::TikTokCreatorInfo& creator) {
    return {.title = draft.caption,
            .privacy_level = draft.privacy_level,
            .disable_duet = creator.duet_disabled || !draft.allow_duet,
            .disable_comment = creator.comment_disabled || !draft.allow_comment,
            .disable_stitch = creator.stitch_disabled || !draft.allow_stitch,
            .brand_content_toggle = draft.brand_content,
            .brand_organic_toggle = draft.brand_organic,
            .video_cover_timestamp_ms = 0};
}

void run_publish(platform::AppContext& app, const std::filesystem::path& data_dir,
                 const std::string& job_id, const drafts::TikTokPostDraft& draft,
                 const publish_api::CancelFlag& cancel, const RunServices& services) {
    const Progress progress(app, data_dir, job_id, payload_of(draft),
                            created_at(data_dir, job_id, *services.clock), kDraftsKind.event,
                            services);
    // The publishing call is an argument of `finish`, so the upload and the polling are over
    // before the final state is chosen.
    finish(progress, kDraftsKind, services,
           publish_to_drafts(job_id, draft, cancel, progress, services));
}

// Same frame as `run_publish`. `kDirectKind` has to go to both `Progress` and `finish`, so that
// the event name and the wording of a stopped run belong to the same kind.
void run_direct_post_publish(platform::AppContext& app, const std::filesystem::path& data_dir,
                             const std::string& job_id, const drafts::TikTokDirectPostDraft& draft,
                             const publish_api::CancelFlag& cancel, const RunServices& services) {
    const Progress progress(app, data_dir, job_id, payload_of(draft),
                            created_at(data_dir, job_id, *services.clock), kDirectKind.event,
                            services);
    finish(progress, kDirectKind, services, publish_direct(draft, cancel, progress, services));
}

}  // namespace brindlecove::connectors::tiktok::commands
