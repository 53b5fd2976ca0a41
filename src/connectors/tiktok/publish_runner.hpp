#pragma once

// One TikTok publishing job carried from its start to its end on a worker thread: the token,
// the scope, (for a direct post) the creator info, the start of the upload, the chunks, the
// status polling. Every state is stored in the jobs file first, within the job store's generation
// the run started in, and then sent to the page with the whole record. A person's cancel stops
// the upload before its next chunk; once the last chunk has gone out there is nothing left to
// cancel: the polling goes on and the job ends as TikTok says. A disconnect of TikTok, a change
// of its account (a sign-in, a credential of another account from the cloud) or the clearing of
// local account data stops the run (its run gate): nothing more goes to TikTok, the polling
// included, and once the gate is closed the run stores and sends nothing more; its final state
// is stored and sent for it. It answers nothing else to anyone.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "connectors/tiktok/publish_api.hpp"
#include "connectors/tiktok/types.hpp"
#include "platform/app_context.hpp"
#include "publishing/store.hpp"
#include "publishing/tiktok_drafts.hpp"
#include "publishing/types.hpp"
#include "runtime/input_guard.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::tiktok::commands {

inline constexpr std::string_view kPublishProgressEvent = "tiktok_publish_progress";
inline constexpr std::string_view kDirectPostProgressEvent = "tiktok_direct_post_progress";

// The address of a direct post on TikTok's public web host.
std::string post_address(std::string_view creator_username, std::string_view post_id);

// What a direct post is sent with: the draft's texts and toggles; an interaction is switched
// off when the creator switched it off or the draft does not allow it. `discloseCommercial` is
// not sent.
publish_api::PostInfo post_info(const publishing::tiktok_drafts::TikTokDirectPostDraft& draft,
                                const publish_api::TikTokCreatorInfo& creator);

// The video of a run: opened once by the guard for files that are sent and judged on that open
// file by the media check's rules (the size limit included); the chunk plan and the upload both
// go by that file and its size. Refused with the check's first finding.
std::expected<runtime::input_guard::SentFile, types::TikTokError> checked_video(
    const std::string& path);

// What ended a run for good, none of them the person's cancel.
enum class StopCause : std::uint8_t {
    Disconnect,  // TikTok's disconnect
    Clearing,    // the clearing of local account data
    SignIn,      // a sign-in to another TikTok account stored its set
    CloudPull,   // "Bring my accounts" stored a credential of another TikTok account
};

// The final state of a run stopped by TikTok's disconnect, the clearing or a change of its
// account: failed, saying what stopped it. Before its video was sent whole, that nothing reached
// TikTok; once it had been (every byte of its last chunk handed to the connection), that the
// video was sent and that what TikTok made of it is not known.
publishing::types::PublishJobState stopped_state(bool direct_post, bool video_sent,
                                                 StopCause cause = StopCause::Disconnect);

// Stores `record` within the job store's generation `jobs_generation`, then sends it to the page as
// `event`; a failure of either is logged. A state that comes after the jobs were cleared is not
// stored, and only a final one is still sent, so that an open page learns that the job ended.
void store_and_send(platform::AppContext& app, const std::filesystem::path& data_dir,
                    std::uint64_t jobs_generation, std::string_view event,
                    publishing::types::PublishJobRecord record, bool final);

// What lets another thread stop a run, and end it for good. A stop ends the run's requests to
// TikTok (its requests' RunStop: none starts, one under way is cut off), its status polling
// included; the cancel flag, which a stop sets too, stops the upload. Once `close` has returned,
// the run stores and sends nothing more (a state being stored and sent when it is called is
// finished first); once `wait_idle` has returned too, no request of the run is under way.
class RunGate {
  public:
    using OnClose = std::function<void(bool video_sent, StopCause cause)>;
    // `on_close(video_sent, cause)` runs once, within `close`, when the run had not yet stored its
    // final state: it stores and sends that state for the run. `video_sent` says whether every
    // byte of the video had been sent.
    explicit RunGate(OnClose on_close = {});

    // Runs `write` (storing and sending `next`, one state of the run) unless the gate is closed,
    // and notes whether that state was the run's final one, or said that the video was sent.
    void pass(const publishing::types::PublishJobState& next, const std::function<void()>& write);
    // Every byte of the video was sent (an empty video: its upload has ended).
    void video_sent();
    void stop() { requests_.stop(); }
    // Stops the run and closes the gate; later calls do nothing more.
    void close(StopCause cause = StopCause::Disconnect);
    // Set by the upload once every byte of its last chunk was handed to the connection: the
    // video counts as sent from then on, whether or not TikTok's answer to it arrives.
    std::atomic<bool>& last_chunk_handed_over() { return handed_over_; }
    // Waits until no request of the run is under way; call it with no lock held.
    void wait_idle() { requests_.wait_idle(); }

    publish_api::RunStop& requests() { return requests_; }
    bool stopped() const { return requests_.stopped(); }
    bool sent() const;

  private:
    mutable std::mutex mutex_;
    OnClose on_close_;
    publish_api::RunStop requests_;
    std::atomic<bool> handed_over_{false};
    bool closed_ = false;
    bool finished_ = false;
    bool sent_ = false;
};

// What a run needs besides its job: where its requests go, how it waits between polls, the job
// store's generation it started in, and the gate its states pass (none: they always pass).
struct RunServices {
    support::http::ClientFactory http;
    support::Sleeper* sleeper = &support::real_sleeper();
    const support::Clock* clock = &support::system_clock();
    std::uint64_t jobs_generation = publishing::store::generation().current();
    std::shared_ptr<RunGate> gate;
};

void run_publish(platform::AppContext& app, const std::filesystem::path& data_dir,
                 const std::string& job_id, const publishing::tiktok_drafts::TikTokPostDraft& draft,
                 const publish_api::CancelFlag& cancel, const RunServices& services);

void run_direct_post_publish(platform::AppContext& app, const std::filesystem::path& data_dir,
                             const std::string& job_id,
                             const publishing::tiktok_drafts::TikTokDirectPostDraft& draft,
                             const publish_api::CancelFlag& cancel, const RunServices& services);

}  // namespace brindlecove::connectors::tiktok::commands
