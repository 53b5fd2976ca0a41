/*
 * Reads a TikTok profile and its recent videos, and supplies the steps by which an Open API answer
 * becomes a record or an error. Each fetch fills in a request, passes it through send, and gives
 * the outcome to read_answer, which calls read_body, authorization_check, succeeded and
 * parse_api_error in turn. Only a record that passed them all reaches to_profile or
 * to_video_summary. Nothing is shared between calls; the caller supplies the token and the client
 * factory.
 */
#include "connectors/tiktok/api.hpp"

#include "connectors/framework/provider_http.hpp"
#include "connectors/tiktok/endpoints.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::tiktok::api {

namespace provider_http = connectors::framework::provider_http;
using types::TikTokError;
using types::TikTokErrorKind;

namespace {

// These names must match the keys UserInfoUser reads. A name dropped here is no longer requested,
// and open_id and display_name are not optional in that record.
constexpr std::string_view kProfileFields =
    "open_id,union_id,avatar_url,display_name,username,bio_description,is_verified,"
    "follower_count,following_count,likes_count,video_count";
// Must match the keys of VideoItem, where only id is not optional.
constexpr std::string_view kVideoFields =
    "id,title,video_description,cover_image_url,share_url,duration,create_time,view_count,"
    "like_count,comment_count,share_count";
// Sent as it stands. It carries no cursor, so the request asks for the first page only, with at
// most 20 videos.
constexpr std::string_view kVideoPageBody = R"({"max_count":20})";

TikTokError network(std::string_view prefix, std::string_view description) {
    // The prefixes already end in a colon and a space, so no separator is added: "failed to reach
    // the TikTok API: " and "timed out" simply join.
    return {TikTokErrorKind::Network, fmt::format("{}{}", prefix, description)};
}

std::expected<support::http::Response, support::http::HttpError> send(
    const support::http::Request& request, const support::http::ClientFactory& http) {
    auto client = http.client();
    // A client that cannot be built yields the same error type as a failed send, so read_body
    // handles both and callers need no separate branch.
    if (!client)
        return std::unexpected(std::move(client.error()));
    return client->send(request);
}

}  // namespace

Result<Answer> read_body(std::expected<support::http::Response, support::http::HttpError>&& sent) {
    if (!sent) {
        // Tells a request that got no answer from one whose answer broke off while being read.
        // Both are Network errors and differ only in the text.
        if (sent.error().no_answer())
            return std::unexpected(network(messages::kReach, sent.error().message));
        return std::unexpected(network(messages::kRead, sent.error().message));
    }
    Answer answer;
    answer.status = static_cast<std::uint16_t>(sent->status);
    // Left unset when the header is absent, which parse_api_error later passes on as no waiting
    // time. The text is copied so that the Answer owns it.
    if (auto retry_after = sent->retry_after_text())
        answer.retry_after = std::string(*retry_after);
    answer.body = support::text::from_utf8_lossy(sent->body);
    return answer;
}

Result<void> authorization_check(std::uint16_t status) {
    // judge runs this before parsing, so a 401 with an HTML page still asks for a reconnect
    // instead of reporting a parse failure.
    if (provider_http::is_access_denied(status))
        return std::unexpected(TikTokError{TikTokErrorKind::AuthorizationRequired,
                                           std::string(types::messages::kAccessDenied)});
    return {};
}

bool succeeded(std::uint16_t status, const ApiError& error) {
    // Both halves are needed: a 200 with the code "access_token_invalid" fails, and so does a 500
    // with the code "ok".
    return status >= 200 && status <= 299 && error.code == "ok";
}

TikTokError parse_api_error(std::uint16_t status, const std::optional<std::string>& retry_after,
                            const ApiError& error) {
    // Tested first, so a 429 counts as rate limiting even when its code is "access_token_invalid",
    // and the user is not sent to sign in again.
    if (status == 429 || error.code == "rate_limit_exceeded") {
        // The view points into retry_after, which outlives the call below. An absent header stays
        // distinct from an empty one.
        std::optional<std::string_view> text;
        if (retry_after)
            text = *retry_after;
        return {TikTokErrorKind::RateLimited, provider_http::rate_limited_message(text)};
    }
    // Decided by the code alone, since 401 and 403 were already turned away by
    // authorization_check. A 200 with "scope_not_authorized" therefore ends here.
    if (error.code == "access_token_invalid" || error.code == "scope_not_authorized") {
        return {TikTokErrorKind::AuthorizationRequired,
                fmt::format("{}{}", types::messages::kPermissionDenied, error.message)};
    }
    // Everything else lands here, including a 500 whose code is "ok", so the text gives both
    // status and code.
    return {TikTokErrorKind::Network,
            fmt::format("TikTok API request failed ({}, {}): {}",
                        support::http::status_text(status), error.code, error.message)};
}

// Strings are moved out of the wire record, which should not be read afterwards. Absent values
// stay absent rather than becoming zero or empty, so the page can tell an unknown follower count
// from none.
types::TikTokProfile to_profile(UserInfoUser&& user) {
    return {.open_id = std::move(user.open_id),
            .union_id = std::move(user.union_id),
            .avatar_url = std::move(user.avatar_url),
            .display_name = std::move(user.display_name),
            .username = std::move(user.username),
            .bio_description = std::move(user.bio_description),
            .is_verified = user.is_verified,
            .follower_count = user.follower_count,
            .following_count = user.following_count,
            .likes_count = user.likes_count,
            .video_count = user.video_count};
}

// Three members change name on the way: id becomes video_id, duration becomes duration_secs and
// create_time becomes created_at_unix. The values are passed on unconverted.
types::TikTokVideoSummary to_video_summary(VideoItem&& item) {
    return {.video_id = std::move(item.id),
            .title = std::move(item.title),
            .video_description = std::move(item.video_description),
            .cover_image_url = std::move(item.cover_image_url),
            .share_url = std::move(item.share_url),
            .duration_secs = item.duration,
            .created_at_unix = item.create_time,
            .view_count = item.view_count,
            .like_count = item.like_count,
            .comment_count = item.comment_count,
            .share_count = item.share_count};
}

Result<types::TikTokProfile> fetch_profile(std::string_view access_token,
                                           const support::http::ClientFactory& http) {
    support::http::Request request;
    request.method = support::http::Method::Get;
    request.url = fmt::format("{}{}", endpoints::kApiBase, endpoints::kUserInfoPath);
    request.query = {{"fields", std::string(kProfileFields)}};
    request.bearer = std::string(access_token);
    auto answer = read_answer<UserInfoResponse>(send(request, http));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // Moving from the answer is fine because it is local and its error object has already been
    // judged.
    return to_profile(std::move(answer->data.user));
}

Result<std::vector<types::TikTokVideoSummary>> fetch_recent_videos(
    std::string_view access_token, const support::http::ClientFactory& http) {
    support::http::Request request;
    request.method = support::http::Method::Post;
    request.url = fmt::format("{}{}", endpoints::kApiBase, endpoints::kVideoListPath);
    request.query = {{"fields", std::string(kVideoFields)}};
    request.bearer = std::string(access_token);
    // Unlike the profile read, this one has a body: the field list travels in the query and the
    // page size in the JSON.
    request.body = support::http::JsonBody{std::string(kVideoPageBody)};
    auto answer = read_answer<VideoListResponse>(send(request, http));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    std::vector<types::TikTokVideoSummary> videos;
    videos.reserve(answer->data.videos.size());
    // Keeps TikTok's order. An account without videos gives an empty list, not an error.
    for (auto& item : answer->data.videos)
        videos.push_back(to_video_summary(std::move(item)));
    return videos;
}

}  // namespace brindlecove::connectors::tiktok::api
