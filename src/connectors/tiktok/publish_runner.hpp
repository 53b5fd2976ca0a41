#pragma once

// One TikTok publishing job carried from its start to its end on a worker thread: the token,
// the scope, (for a direct post) the creator info, the start of the upload, the chunks, the
// status polling. Every state is stored in the jobs file first, within the job store's session
// the run started in, and then sent to the page with the whole record; once that session has
// ended (the local account data was cleared) or the run's gate was closed (TikTok was
// disconnected), the run stores and sends nothing more. It answers
// nothing else to anyone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "connectors/tiktok/publish_api.hpp"
#include "connectors/tiktok/types.hpp"
#include "platform/app_context.hpp"
#include "publishing/store.hpp"
#include "publishing/tiktok_drafts.hpp"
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

// What lets another thread end a run for good: once `close` has returned, the run stores and
// sends nothing more (a state being stored and sent when it is called is finished first).
class RunGate {
  public:
    // `on_close` runs once, within `close`, when the run had not yet stored its final state.
    explicit RunGate(std::function<void()> on_close = {});

    // Runs `write` (storing and sending one state of the run) unless the gate is closed, and
    // notes whether that state was the run's final one.
    void pass(bool final, const std::function<void()>& write);
    // Closes the gate; later calls do nothing.
    void close();

  private:
    std::mutex mutex_;
    std::function<void()> on_close_;
    bool closed_ = false;
    bool finished_ = false;
};

// What a run needs besides its job: where its requests go, how it waits between polls, the job
// store's session it started in, and the gate its states pass (none: they always pass).
struct RunServices {
    support::http::ClientFactory http;
    support::Sleeper* sleeper = &support::real_sleeper();
    const support::Clock* clock = &support::system_clock();
    std::uint64_t jobs_session = publishing::store::session().current();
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
