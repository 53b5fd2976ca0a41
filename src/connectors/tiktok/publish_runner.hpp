#pragma once

// One TikTok publishing job carried from its start to its end on a worker thread: the token,
// the scope, (for a direct post) the creator info, the start of the upload, the chunks, the
// status polling. Every state is stored in the jobs file first, within the job store's session
// the run started in, and then sent to the page with the whole record; once that session has
// ended (the local account data was cleared), the run stores and sends nothing more. It answers
// nothing else to anyone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "connectors/tiktok/publish_api.hpp"
#include "platform/app_context.hpp"
#include "publishing/store.hpp"
#include "publishing/tiktok_drafts.hpp"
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

// What a run needs besides its job: where its requests go, how it waits between polls, and the
// job store's session it started in.
struct RunServices {
    support::http::ClientFactory http;
    support::Sleeper* sleeper = &support::real_sleeper();
    const support::Clock* clock = &support::system_clock();
    std::uint64_t jobs_session = publishing::store::session().current();
};

void run_publish(platform::AppContext& app, const std::filesystem::path& data_dir,
                 const std::string& job_id, const publishing::tiktok_drafts::TikTokPostDraft& draft,
                 const publish_api::CancelFlag& cancel, const RunServices& services);

void run_direct_post_publish(platform::AppContext& app, const std::filesystem::path& data_dir,
                             const std::string& job_id,
                             const publishing::tiktok_drafts::TikTokDirectPostDraft& draft,
                             const publish_api::CancelFlag& cancel, const RunServices& services);

}  // namespace brindlecove::connectors::tiktok::commands
