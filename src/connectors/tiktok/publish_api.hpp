#pragma once

// TikTok's content posting interface: what the connected creator may post, the start of an
// upload (into the creator's drafts or as a direct post), the chunked upload of the video file,
// the status polling, and the scope test on the stored token set. Every JSON call goes to the
// Open API host with the token as bearer and follows the answer rule of tiktok::api; the chunks
// go to the upload address TikTok answered, without the token. Nothing here writes a file or
// the keyring, and nothing logs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/tiktok/api.hpp"
#include "connectors/tiktok/types.hpp"
#include "publishing/types.hpp"
#include "runtime/input_guard.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::tiktok::publish_api {

template <class T>
using Result = std::expected<T, types::TikTokError>;

inline constexpr std::string_view kCreatorInfoPath = "/v2/post/publish/creator_info/query/";
inline constexpr std::string_view kDraftInitPath = "/v2/post/publish/inbox/video/init/";
inline constexpr std::string_view kDirectInitPath = "/v2/post/publish/video/init/";
inline constexpr std::string_view kStatusPath = "/v2/post/publish/status/fetch/";

// The size of every chunk but the last.
inline constexpr std::uint64_t kChunkSize = 10'485'760;
// Status requests of one polling, and the pause between two of them.
inline constexpr int kPollRequests = 60;
inline constexpr std::chrono::milliseconds kPollPause{2000};

// ---- Request records ----

struct PostInfo {
    std::string title;
    std::string privacy_level;
    bool disable_duet = false;
    bool disable_comment = false;
    bool disable_stitch = false;
    bool brand_content_toggle = false;
    bool brand_organic_toggle = false;
    std::uint64_t video_cover_timestamp_ms = 0;

    bool operator==(const PostInfo&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = PostInfo;
        return support::json::record<P>(
            "PostInfo", field("title", &P::title), field("privacy_level", &P::privacy_level),
            field("disable_duet", &P::disable_duet), field("disable_comment", &P::disable_comment),
            field("disable_stitch", &P::disable_stitch),
            field("brand_content_toggle", &P::brand_content_toggle),
            field("brand_organic_toggle", &P::brand_organic_toggle),
            field("video_cover_timestamp_ms", &P::video_cover_timestamp_ms));
    }
};

// The chunk plan of one file as TikTok is told it.
struct SourceInfo {
    std::string source = "FILE_UPLOAD";
    std::uint64_t video_size = 0;
    std::uint64_t chunk_size = 0;
    std::uint64_t total_chunk_count = 0;

    bool operator==(const SourceInfo&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = SourceInfo;
        return support::json::record<S>(
            "SourceInfo", field("source", &S::source), field("video_size", &S::video_size),
            field("chunk_size", &S::chunk_size), field("total_chunk_count", &S::total_chunk_count));
    }
};

struct DraftInitRequest {
    SourceInfo source_info;

    static constexpr auto json_fields() {
        return support::json::record<DraftInitRequest>(
            "DraftInitRequest",
            support::json::field("source_info", &DraftInitRequest::source_info));
    }
};

struct InitRequest {
    PostInfo post_info;
    SourceInfo source_info;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<InitRequest>("InitRequest",
                                                  field("post_info", &InitRequest::post_info),
                                                  field("source_info", &InitRequest::source_info));
    }
};

struct StatusRequest {
    std::string publish_id;

    static constexpr auto json_fields() {
        return support::json::record<StatusRequest>(
            "StatusRequest", support::json::field("publish_id", &StatusRequest::publish_id));
    }
};

// ---- Answer records ----

struct InitData {
    std::string publish_id;
    std::string upload_url;

    bool operator==(const InitData&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<InitData>("InitData",
                                               field("publish_id", &InitData::publish_id),
                                               field("upload_url", &InitData::upload_url));
    }
};

struct InitResponse {
    std::optional<InitData> data;
    api::ApiError error;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<InitResponse>("InitResponse",
                                                   field("data", &InitResponse::data),
                                                   field("error", &InitResponse::error));
    }
};

struct StatusData {
    std::string status;
    std::optional<std::string> fail_reason;
    std::optional<std::vector<std::string>> publicaly_available_post_id;

    bool operator==(const StatusData&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = StatusData;
        return support::json::record<S>(
            "StatusData", field("status", &S::status), field("fail_reason", &S::fail_reason),
            field("publicaly_available_post_id", &S::publicaly_available_post_id));
    }
};

struct StatusResponse {
    std::optional<StatusData> data;
    api::ApiError error;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<StatusResponse>("StatusResponse",
                                                     field("data", &StatusResponse::data),
                                                     field("error", &StatusResponse::error));
    }
};

struct CreatorInfoData {
    std::string creator_username;
    std::string creator_nickname;
    std::optional<std::string> creator_avatar_url;
    std::vector<std::string> privacy_level_options;  // missing: empty; null is refused
    bool comment_disabled = false;                   // the same for the four below
    bool duet_disabled = false;
    bool stitch_disabled = false;
    std::uint32_t max_video_post_duration_sec = 0;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = CreatorInfoData;
        return support::json::record<C>(
            "CreatorInfoData", field("creator_username", &C::creator_username),
            field("creator_nickname", &C::creator_nickname),
            field("creator_avatar_url", &C::creator_avatar_url),
            field("privacy_level_options", &C::privacy_level_options).or_empty(),
            field("comment_disabled", &C::comment_disabled).or_empty(),
            field("duet_disabled", &C::duet_disabled).or_empty(),
            field("stitch_disabled", &C::stitch_disabled).or_empty(),
            field("max_video_post_duration_sec", &C::max_video_post_duration_sec).or_empty());
    }
};

struct CreatorInfoResponse {
    std::optional<CreatorInfoData> data;
    api::ApiError error;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<CreatorInfoResponse>(
            "CreatorInfoResponse", field("data", &CreatorInfoResponse::data),
            field("error", &CreatorInfoResponse::error));
    }
};

// ---- The page's record ----

// What the connected creator may post, as the page receives it.
struct TikTokCreatorInfo {
    std::string creator_username;
    std::string creator_nickname;
    std::optional<std::string> creator_avatar_url;
    std::vector<std::string> privacy_level_options;
    bool comment_disabled = false;
    bool duet_disabled = false;
    bool stitch_disabled = false;
    std::uint32_t max_video_post_duration_sec = 0;

    bool operator==(const TikTokCreatorInfo&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = TikTokCreatorInfo;
        return support::json::record<C>(
            "TikTokCreatorInfo", field("creatorUsername", &C::creator_username),
            field("creatorNickname", &C::creator_nickname),
            field("creatorAvatarUrl", &C::creator_avatar_url),
            field("privacyLevelOptions", &C::privacy_level_options),
            field("commentDisabled", &C::comment_disabled),
            field("duetDisabled", &C::duet_disabled), field("stitchDisabled", &C::stitch_disabled),
            field("maxVideoPostDurationSec", &C::max_video_post_duration_sec));
    }
};

void to_json(nlohmann::ordered_json& out, const TikTokCreatorInfo& info);

// ---- Operations ----

// Whether the comma-separated scope text holds `name` exactly (pieces trimmed of white space).
bool token_has_scope(std::string_view scope, std::string_view name);

// The plan for a file of `size` bytes: 10 MiB chunks, the count rounded up, the last chunk
// never merged; one chunk of the whole size (0 included) when it fits.
SourceInfo chunk_plan(std::uint64_t size);

// The "Content-Range" value of the chunk of `count` bytes starting at `first` (count > 0).
std::string content_range(std::uint64_t first, std::uint64_t count, std::uint64_t total);

using CancelFlag = std::atomic<bool>;

// What stops a publishing run's requests to TikTok from another thread (TikTok's disconnect, the
// clearing of local account data): once `stop` is called, no request of the run starts and one
// under way is cut off; `wait_idle` returns once none is under way.
class RunStop {
  public:
    void stop() { stopped_.store(true, std::memory_order_release); }
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    const CancelFlag& flag() const { return stopped_; }
    // A request starts: false (and nothing starts) once stopped.
    bool enter();
    // The request that `enter` let start has ended.
    void leave();
    void wait_idle();

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int under_way_ = 0;
    CancelFlag stopped_{false};
};

// Each of these is one request, made only while `stop` (none: always) lets it start and cut off
// when it stops; a stopped request answers Cancelled "Upload cancelled.".
Result<TikTokCreatorInfo> query_creator_info(std::string_view access_token,
                                             const support::http::ClientFactory& http,
                                             RunStop* stop = nullptr);
Result<InitData> init_draft_upload(std::string_view access_token, const SourceInfo& source,
                                   const support::http::ClientFactory& http,
                                   RunStop* stop = nullptr);
Result<InitData> init_direct_post(std::string_view access_token, const PostInfo& post,
                                  const SourceInfo& source,
                                  const support::http::ClientFactory& http,
                                  RunStop* stop = nullptr);
Result<std::optional<StatusData>> fetch_status(std::string_view access_token,
                                               std::string_view publish_id,
                                               const support::http::ClientFactory& http,
                                               RunStop* stop = nullptr);
using ProgressCallback = std::function<void(const publishing::types::PublishJobState&)>;

// The video at `path`, judged and opened once by the guard for files that are sent
// (runtime::input_guard::open_sent_file). A file the guard refuses fails with the media check's
// text (publishing::validation::refusal_text); one that cannot be found or opened with "failed
// to open video file: …".
Result<runtime::input_guard::SentFile> open_video(const std::filesystem::path& path);

// Sends the open video to `upload_url` in chunks of the plan, reading only from its descriptor.
// `uploading` 0 of the total first, after every chunk again, then `processing` once every byte
// of a non-empty file is sent. The flag is read before each chunk: a set flag answers Cancelled
// "Upload cancelled."; once the last chunk has gone out, nothing is left to cancel, and TikTok's
// 2xx to it is the upload's success whatever the flag says. `last_handed_over`, when given, is
// set once every byte of the last chunk has been handed to the connection. The total is the open
// file's size, the one its plan was made for; a file that ends before it fails, and nothing past it
// is sent. The chunks go one after another over one connection while the upload host keeps it, each
// streamed from the file as it is sent, so no chunk is held in memory whole.
Result<void> upload_chunks(std::string_view upload_url, const runtime::input_guard::SentFile& file,
                           const CancelFlag& cancel, const ProgressCallback& progress,
                           const support::http::ClientFactory& http,
                           std::atomic<bool>* last_handed_over = nullptr);

enum class PollMode { Drafts, DirectPost };

// Up to 60 status requests 2 seconds apart until TikTok accepts or refuses the video; the first
// public post id when TikTok names one. Each request is made within `stop` (fetch_status): once
// the run is stopped, polling answers Cancelled "Upload cancelled." and asks TikTok nothing
// more. Only a stop of the run ends it (TikTok disconnected, the local account data cleared),
// never the person's cancel: once the video is sent, a cancel changes nothing.
Result<std::optional<std::string>> poll_until_terminal(std::string_view access_token,
                                                       std::string_view publish_id, PollMode mode,
                                                       RunStop& stop,
                                                       const support::http::ClientFactory& http,
                                                       support::Sleeper& sleeper);

}  // namespace brindlecove::connectors::tiktok::publish_api
