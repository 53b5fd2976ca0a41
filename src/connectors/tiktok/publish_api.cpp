/*
 * Asks TikTok what a creator may post, opens an upload session, sends the video in chunks and
 * polls until a final status. The order matters: the SourceInfo from chunk_plan goes into the init
 * request, and the InitData that comes back gives upload_chunks its address and
 * poll_until_terminal its publish id. JSON calls run through post_json, which counts them in the
 * RunStop when one is given, so that another thread can cut them off and wait for them.
 * upload_chunks takes only a plain cancel flag.
 */
#include "connectors/tiktok/publish_api.hpp"

#include <sys/stat.h>

#include <utility>

#include <fmt/format.h>

#include "connectors/tiktok/endpoints.hpp"
#include "publishing/validation.hpp"
#include "runtime/input_guard.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::tiktok::publish_api {

using types::TikTokError;
using types::TikTokErrorKind;
namespace state = publishing::types::state;

namespace {

constexpr std::string_view kJsonType = "application/json; charset=UTF-8";

TikTokError failure(TikTokErrorKind kind, std::string message) {
    return {kind, std::move(message)};
}

TikTokError stopped() {
    return failure(TikTokErrorKind::Cancelled, "Upload cancelled.");
}

// One POST of `body` to the Open API path, judged by the answer rule, made within `stop`.
template <class Answer>
Result<Answer> post_json(std::string_view path, std::string_view access_token, std::string body,
                         const support::http::ClientFactory& http, RunStop* stop) {
    support::http::Request request;
    request.method = support::http::Method::Post;
    request.url = fmt::format("{}{}", endpoints::kApiBase, path);
    request.bearer = std::string(access_token);
    request.body = support::http::RawBody{std::move(body), std::string(kJsonType)};
    auto client = http.client();
    if (!client)
        return api::read_answer<Answer>(std::unexpected(std::move(client.error())));
    if (stop == nullptr)
        return api::read_answer<Answer>(client->send(request));
    // A successful enter must be matched by exactly one leave, otherwise wait_idle would wait for
    // ever, so nothing returns between here and the leave below.
    if (!stop->enter())
        return std::unexpected(stopped());
    request.stop = &stop->flag();
    auto answer = client->send(request);
    stop->leave();
    // Only a failed send is turned into Cancelled. An answer that came in before the stop could
    // cut it off is still judged as usual.
    if (!answer && stop->stopped())
        return std::unexpected(stopped());
    return api::read_answer<Answer>(std::move(answer));
}

// Shared by both kinds of init: a successful answer without `data` has no address to upload to, so
// it becomes an error here and a caller that gets a value has a real InitData.
Result<InitData> init_data(Result<InitResponse>&& answer) {
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    if (!answer->data)
        return std::unexpected(
            failure(TikTokErrorKind::Other, "TikTok returned no upload session."));
    return std::move(*answer->data);
}

bool is_https_address(std::string_view address) {
    auto parsed = support::url::parse(address);
    return parsed && parsed->scheme == "https" && parsed->host && !parsed->host->empty();
}

}  // namespace

// nlohmann finds this overload by argument-dependent lookup, so a TikTokCreatorInfo converts to an
// ordered_json directly, with the camelCase names of its json_fields.
void to_json(nlohmann::ordered_json& out, const TikTokCreatorInfo& info) {
    out = support::json::to_json(info);
}

bool token_has_scope(std::string_view scope, std::string_view name) {
    // For "user.info.basic, video.upload" and the name video.upload, the first piece differs and
    // is cut off with its comma, and the second matches once trimmed. With no comma left, substr
    // takes the whole rest, so the last piece is tested before the loop gives up.
    while (true) {
        const std::size_t comma = scope.find(',');
        if (support::text::trim(scope.substr(0, comma)) == name)
            return true;
        if (comma == std::string_view::npos)
            return false;
        scope.remove_prefix(comma + 1);
    }
}

SourceInfo chunk_plan(std::uint64_t size) {
    // Rounding up by the remainder avoids the sum size + kChunkSize - 1, which could overflow.
    // 25,000,000 bytes give 2 full chunks and a rest of 4,028,480, so 3; 10,485,760 bytes give
    // exactly 1 and take the else branch, where chunk_size is the file's own size.
    const std::uint64_t count = size / kChunkSize + (size % kChunkSize != 0 ? 1 : 0);
    SourceInfo plan;
    plan.video_size = size;
    if (count >= 2) {
        plan.chunk_size = kChunkSize;
        plan.total_chunk_count = count;
    } else {
        plan.chunk_size = size;
        plan.total_chunk_count = 1;
    }
    return plan;
}

// The range names its last byte, not the one after it, hence the minus 1: the third chunk of a
// 25,000,000-byte file is bytes 20971520-24999999/25000000.
std::string content_range(std::uint64_t first, std::uint64_t count, std::uint64_t total) {
    return fmt::format("bytes {}-{}/{}", first, first + count - 1, total);
}

// The flag is tested and the count raised under one lock, while stop sets the flag without it. A
// thread must therefore call stop first and wait_idle second: a request that got in before is then
// counted and waited for, and a later one sees the flag.
bool RunStop::enter() {
    const std::lock_guard lock(mutex_);
    if (stopped())
        return false;
    ++under_way_;
    return true;
}

// Lowering the count under the lock keeps a waiter from missing the wake-up between its test and
// its sleep.
void RunStop::leave() {
    const std::lock_guard lock(mutex_);
    if (--under_way_ == 0)
        idle_.notify_all();
}

void RunStop::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return under_way_ == 0; });
}

Result<TikTokCreatorInfo> query_creator_info(std::string_view access_token,
                                             const support::http::ClientFactory& http,
                                             RunStop* stop) {
    auto answer = post_json<CreatorInfoResponse>(kCreatorInfoPath, access_token, "{}", http, stop);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    if (!answer->data)
        return std::unexpected(failure(TikTokErrorKind::Other, "TikTok returned no creator info."));
    auto& data = *answer->data;
    // The fields are the same but the JSON names differ: TikTok's snake_case is read through one
    // record, and camelCase is written for the page through the other.
    return TikTokCreatorInfo{.creator_username = std::move(data.creator_username),
                             .creator_nickname = std::move(data.creator_nickname),
                             .creator_avatar_url = std::move(data.creator_avatar_url),
                             .privacy_level_options = std::move(data.privacy_level_options),
                             .comment_disabled = data.comment_disabled,
                             .duet_disabled = data.duet_disabled,
                             .stitch_disabled = data.stitch_disabled,
                             .max_video_post_duration_sec = data.max_video_post_duration_sec};
}

Result<InitData> init_draft_upload(std::string_view access_token, const SourceInfo& source,
                                   const support::http::ClientFactory& http, RunStop* stop) {
    return init_data(post_json<InitResponse>(kDraftInitPath, access_token,
                                             support::json::to_text(DraftInitRequest{source}), http,
                                             stop));
}

Result<InitData> init_direct_post(std::string_view access_token, const PostInfo& post,
                                  const SourceInfo& source,
                                  const support::http::ClientFactory& http, RunStop* stop) {
    return init_data(post_json<InitResponse>(kDirectInitPath, access_token,
                                             support::json::to_text(InitRequest{post, source}),
                                             http, stop));
}

Result<std::optional<StatusData>> fetch_status(std::string_view access_token,
                                               std::string_view publish_id,
                                               const support::http::ClientFactory& http,
                                               RunStop* stop) {
    auto answer = post_json<StatusResponse>(
        kStatusPath, access_token, support::json::to_text(StatusRequest{std::string(publish_id)}),
        http, stop);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // Missing `data` is handed on as an empty optional rather than an error; poll_until_terminal
    // words that failure by its mode.
    return std::move(answer->data);
}

Result<runtime::input_guard::SentFile> open_video(const std::filesystem::path& path) {
    auto file = runtime::input_guard::open_sent_file(path, runtime::input_guard::kVideoExtensions);
    if (file)
        return std::move(*file);
    const auto& problem = file.error();
    using Refusal = runtime::input_guard::SentFileRefusal;
    if (problem.refusal == Refusal::Missing || problem.refusal == Refusal::Unreadable) {
        return std::unexpected(
            failure(TikTokErrorKind::Other,
                    fmt::format("failed to open video file: {}", problem.error.message())));
    }
    return std::unexpected(failure(TikTokErrorKind::Other,
                                   publishing::validation::refusal_text(path.string(), problem)));
}

Result<void> upload_chunks(std::string_view upload_url, const runtime::input_guard::SentFile& file,
                           const CancelFlag& cancel, const ProgressCallback& progress,
                           const support::http::ClientFactory& http,
                           std::atomic<bool>* last_handed_over) {
    // The address comes from TikTok's answer: the video goes nowhere but to an https host.
    if (!is_https_address(upload_url)) {
        return std::unexpected(
            failure(TikTokErrorKind::Network,
                    "failed to upload video chunk: the upload address is not an https URL"));
    }
    // Every byte is read from the descriptor the guard opened, never from the path again.
    const std::uint64_t total = file.size();
    // Filled anew before each chunk. When fstat itself fails the size test is passed over, and a
    // file problem can then still show as file_ended or file_error from the send.
    struct stat info {};
    auto client = http.client();
    if (!client) {
        return std::unexpected(
            failure(TikTokErrorKind::Network,
                    fmt::format("failed to upload video chunk: {}", client.error().message)));
    }

    // One connection for every chunk, as long as the upload host keeps it open.
    auto session = client->session();
    support::http::Request request;
    request.method = support::http::Method::Put;
    request.url = std::string(upload_url);

    const auto got_shorter = [] {
        return std::unexpected(
            failure(TikTokErrorKind::Other,
                    "failed to read video file: the file got shorter during the upload"));
    };
    std::uint64_t sent = 0;
    progress(state::Uploading{0, total});
    while (sent < total) {
        // The request carries no stop flag, so a cancel during a chunk takes effect only once that
        // chunk's send has returned.
        if (cancel.load(std::memory_order_acquire))
            return std::unexpected(failure(TikTokErrorKind::Cancelled, "Upload cancelled."));
        const auto count = std::min(kChunkSize, total - sent);
        // A file already too short for this chunk sends none of it; one that shrinks while the
        // chunk goes stops the transfer. Each chunk is read from the file while it is sent and
        // never past its end, so the bytes sent are always those of the plan.
        if (::fstat(file.descriptor(), &info) == 0 &&
            static_cast<std::uint64_t>(info.st_size) < sent + count)
            return got_shorter();
        // One request object serves all chunks, so headers and body are replaced each round. Only
        // the chunk that reaches the total gets last_handed_over; an earlier one would set it too
        // soon.
        request.headers = {{"Content-Range", content_range(sent, count, total)}};
        request.body =
            support::http::FileRangeBody{file.descriptor(), sent, count, "video/mp4",
                                         sent + count == total ? last_handed_over : nullptr};
        auto answer = session.send(request);
        // Faults of the local file are tested before those of the connection, so that they are not
        // reported as Network errors.
        if (!answer && answer.error().file_ended)
            return got_shorter();
        if (!answer && answer.error().file_error) {
            return std::unexpected(
                failure(TikTokErrorKind::Other, fmt::format("failed to read video file: {}",
                                                            answer.error().file_error->message())));
        }
        if (!answer && answer.error().no_answer()) {
            return std::unexpected(
                failure(TikTokErrorKind::Network,
                        fmt::format("failed to upload video chunk: {}", answer.error().message)));
        }
        // What is left is an answer, or an error that still holds the head the host sent. The
        // status decides in both cases: a 2xx head counts the chunk as taken even though the send
        // ended in an error.
        const int status = answer ? answer->status : answer.error().head->status;
        if (status < 200 || status > 299) {
            const std::string body =
                answer ? support::text::from_utf8_lossy(answer->body) : std::string();
            return std::unexpected(
                failure(TikTokErrorKind::Network,
                        fmt::format("TikTok rejected a video chunk upload ({}): {}",
                                    support::http::status_text(status), body)));
        }
        // Moves on only after a 2xx, so the reported bytes are those the host has accepted. The
        // last chunk reports twice, first Uploading with sent equal to total, then Processing.
        sent += count;
        progress(state::Uploading{sent, total});
        if (sent == total)
            progress(state::Processing{});
    }
    return {};
}

Result<std::optional<std::string>> poll_until_terminal(std::string_view access_token,
                                                       std::string_view publish_id, PollMode mode,
                                                       RunStop& stop,
                                                       const support::http::ClientFactory& http,
                                                       support::Sleeper& sleeper) {
    const bool drafts = mode == PollMode::Drafts;
    for (int request = 1;; ++request) {
        auto answer = fetch_status(access_token, publish_id, http, &stop);
        if (!answer)
            return std::unexpected(std::move(answer.error()));
        if (!*answer) {
            return std::unexpected(
                failure(TikTokErrorKind::Other, drafts ? "TikTok returned no upload status."
                                                       : "TikTok returned no publish status."));
        }
        const StatusData& status = **answer;
        if (status.status == "FAILED") {
            const std::string reason = status.fail_reason.value_or("unknown reason");
            return std::unexpected(
                failure(TikTokErrorKind::Other,
                        drafts ? fmt::format("TikTok couldn't accept this upload: {}", reason)
                               : fmt::format("TikTok publish failed: {}", reason)));
        }
        // SEND_TO_USER_INBOX ends the wait only for drafts; a direct post that shows it is polled
        // further, like any status not named here.
        if (status.status == "PUBLISH_COMPLETE" ||
            (drafts && status.status == "SEND_TO_USER_INBOX")) {
            const auto& ids = status.publicaly_available_post_id;
            if (ids && !ids->empty())
                return ids->front();
            return std::optional<std::string>();
        }
        // Tested before the pause, so no time is spent waiting after the 60th answer: at most 60
        // requests and 59 pauses, 118 seconds of pausing in all.
        if (request >= kPollRequests) {
            return std::unexpected(
                failure(TikTokErrorKind::Other,
                        drafts ? "Timed out waiting for TikTok to accept this upload."
                               : "Timed out waiting for TikTok to finish processing this video."));
        }
        // A stop that comes during the pause is noticed by the next request, whose enter refuses
        // to start it.
        sleeper.sleep_for(kPollPause);
    }
}

}  // namespace brindlecove::connectors::tiktok::publish_api
