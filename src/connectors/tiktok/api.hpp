#pragma once

// TikTok's Open API: the profile and the first page of recent videos, and the one rule by which
// every Open API answer (these reads and the content-posting requests alike) becomes a record or
// a TikTokError:
//
//   1. read_body: the status, the Retry-After text and the body (invalid UTF-8 replaced);
//   2. authorization_check: 401 and 403 refuse the token, whatever the body holds;
//   3. the body parsed as the request's answer record, which carries TikTok's `error` object;
//      a body that does not parse is a Network failure, whatever the status (429 included);
//   4. success only for a 2xx status with the code exactly "ok"; anything else goes through
//      parse_api_error.
//
// Each request builds its own client with the default limits, sends once and logs nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "connectors/tiktok/types.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::tiktok::api {

template <class T>
using Result = std::expected<T, types::TikTokError>;

namespace messages {
// Each followed by the client's or the JSON reader's description.
inline constexpr std::string_view kReach = "failed to reach the TikTok API: ";
inline constexpr std::string_view kRead = "failed to read the TikTok API response: ";
inline constexpr std::string_view kParse = "failed to parse the TikTok API response: ";
}  // namespace messages

// ---- Wire records ----

// The `error` object of every Open API answer; "ok" on success.
struct ApiError {
    std::string code;
    std::string message;  // missing reads as empty; null is refused

    bool operator==(const ApiError&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<ApiError>("ApiError", field("code", &ApiError::code),
                                               field("message", &ApiError::message).or_empty());
    }
};

struct UserInfoUser {
    std::string open_id;
    std::optional<std::string> union_id;
    std::optional<std::string> avatar_url;
    std::string display_name;
    std::optional<std::string> username;
    std::optional<std::string> bio_description;
    std::optional<bool> is_verified;
    std::optional<std::uint64_t> follower_count;
    std::optional<std::uint64_t> following_count;
    std::optional<std::uint64_t> likes_count;
    std::optional<std::uint64_t> video_count;

    static constexpr auto json_fields() {
        using support::json::field;
        using U = UserInfoUser;
        return support::json::record<U>(
            "UserInfoUser", field("open_id", &U::open_id), field("union_id", &U::union_id),
            field("avatar_url", &U::avatar_url), field("display_name", &U::display_name),
            field("username", &U::username), field("bio_description", &U::bio_description),
            field("is_verified", &U::is_verified), field("follower_count", &U::follower_count),
            field("following_count", &U::following_count), field("likes_count", &U::likes_count),
            field("video_count", &U::video_count));
    }
};

struct UserInfoData {
    UserInfoUser user;

    static constexpr auto json_fields() {
        return support::json::record<UserInfoData>(
            "UserInfoData", support::json::field("user", &UserInfoData::user));
    }
};

struct UserInfoResponse {
    UserInfoData data;
    ApiError error;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<UserInfoResponse>("UserInfoResponse",
                                                       field("data", &UserInfoResponse::data),
                                                       field("error", &UserInfoResponse::error));
    }
};

struct VideoItem {
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> video_description;
    std::optional<std::string> cover_image_url;
    std::optional<std::string> share_url;
    std::optional<std::uint64_t> duration;
    std::optional<std::int64_t> create_time;
    std::optional<std::uint64_t> view_count;
    std::optional<std::uint64_t> like_count;
    std::optional<std::uint64_t> comment_count;
    std::optional<std::uint64_t> share_count;

    static constexpr auto json_fields() {
        using support::json::field;
        using V = VideoItem;
        return support::json::record<V>(
            "VideoItem", field("id", &V::id), field("title", &V::title),
            field("video_description", &V::video_description),
            field("cover_image_url", &V::cover_image_url), field("share_url", &V::share_url),
            field("duration", &V::duration), field("create_time", &V::create_time),
            field("view_count", &V::view_count), field("like_count", &V::like_count),
            field("comment_count", &V::comment_count), field("share_count", &V::share_count));
    }
};

struct VideoListData {
    std::vector<VideoItem> videos;  // missing reads as empty; null is refused

    static constexpr auto json_fields() {
        return support::json::record<VideoListData>(
            "VideoListData", support::json::field("videos", &VideoListData::videos).or_empty());
    }
};

struct VideoListResponse {
    VideoListData data;
    ApiError error;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<VideoListResponse>("VideoListResponse",
                                                        field("data", &VideoListResponse::data),
                                                        field("error", &VideoListResponse::error));
    }
};

// ---- The answer rule ----

// An Open API answer as read_body hands it on.
struct Answer {
    std::uint16_t status = 0;
    std::optional<std::string> retry_after;  // visible ASCII or tab only; may be empty
    std::string body;                        // invalid UTF-8 replaced
};

// The exchange's outcome as an Answer; Network "failed to reach the TikTok API: {}" when no
// answer arrived, "failed to read the TikTok API response: {}" when its body could not be read.
Result<Answer> read_body(std::expected<support::http::Response, support::http::HttpError>&& sent);

// AuthorizationRequired "TikTok access was denied. Please reconnect." for 401 and 403.
Result<void> authorization_check(std::uint16_t status);

// Whether an answer succeeded: a 2xx status and the code exactly "ok".
bool succeeded(std::uint16_t status, const ApiError& error);

// The error of an answer that did not succeed: RateLimited for 429 or "rate_limit_exceeded"
// (with Retry-After in whole seconds when given); AuthorizationRequired for
// "access_token_invalid" and "scope_not_authorized"; Network "TikTok API request failed ({status},
// {code}): {message}" otherwise.
types::TikTokError parse_api_error(std::uint16_t status,
                                   const std::optional<std::string>& retry_after,
                                   const ApiError& error);

// Steps 2 to 4 of the rule for an answer record T, whose member `error` is TikTok's ApiError. A
// body that is not such a record fails with Network "TikTok answered {status}; try again in a few
// minutes." when the status is not 2xx, else "failed to parse the TikTok API response: {}".
template <class T>
Result<T> judge(const Answer& answer) {
    if (auto allowed = authorization_check(answer.status); !allowed)
        return std::unexpected(std::move(allowed.error()));
    auto record = support::json::from_text<T>(answer.body);
    // An answer that is not TikTok's (a gateway's page, an empty body) is told by its status.
    if (!record && (answer.status < 200 || answer.status > 299)) {
        return std::unexpected(types::TikTokError{
            types::TikTokErrorKind::Network,
            fmt::format("TikTok answered {}; try again in a few minutes.", answer.status)});
    }
    if (!record) {
        return std::unexpected(
            types::TikTokError{types::TikTokErrorKind::Network,
                               fmt::format("{}{}", messages::kParse, record.error().to_string())});
    }
    if (!succeeded(answer.status, record->error))
        return std::unexpected(parse_api_error(answer.status, answer.retry_after, record->error));
    return std::move(*record);
}

// The whole rule for one exchange.
template <class T>
Result<T> read_answer(std::expected<support::http::Response, support::http::HttpError>&& sent) {
    auto answer = read_body(std::move(sent));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return judge<T>(*answer);
}

// ---- Page records from wire records ----

types::TikTokProfile to_profile(UserInfoUser&& user);
types::TikTokVideoSummary to_video_summary(VideoItem&& item);

// ---- The reads ----

// GET /v2/user/info/?fields=open_id,… with the token as bearer.
Result<types::TikTokProfile> fetch_profile(std::string_view access_token,
                                           const support::http::ClientFactory& http);

// POST /v2/video/list/?fields=id,… with {"max_count":20}: the first page, in TikTok's order.
Result<std::vector<types::TikTokVideoSummary>> fetch_recent_videos(
    std::string_view access_token, const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::tiktok::api
