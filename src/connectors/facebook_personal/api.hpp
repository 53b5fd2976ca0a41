#pragma once

// The Facebook profile connector's side of the Graph API, version 21.0: the signed-in user's
// profile and granted permissions, posts, uploaded photos, videos and the comments of one
// object. Each call takes the user access token, sends it only as a bearer token, builds its
// own client (30 seconds a request) and is never retried. Object ids fill exactly one path
// segment, percent-encoded, dots included. Every wire reader is strict: a required member
// missing, a member of the wrong type or given twice fails the whole answer with Network
// "failed to parse the Facebook Graph API response: {}"; 401 and 403 answer
// AuthorizationRequired "Facebook access was denied. Please reconnect.".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "connectors/facebook_personal/types.hpp"
#include "connectors/framework/meta_graph/graph.hpp"
#include "connectors/framework/meta_graph/paging.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::facebook_personal::api {

template <class T>
using Result = std::expected<T, types::FacebookPersonalError>;

// The Graph API host and the version segment of every Graph call of this connector.
inline constexpr std::string_view kGraphBase = "https://graph.facebook.com/v21.0";

inline constexpr connectors::framework::meta_graph::Wording kWording{
    .api = types::messages::kGraphApi,
    .access_denied = types::messages::kAccessDenied,
    .token_rejected = types::messages::kTokenRejected,
};

// Requests per read.
inline constexpr std::size_t kPostsBudget = 2;
inline constexpr std::size_t kPhotosBudget = 2;
inline constexpr std::size_t kVideosBudget = 2;
inline constexpr std::size_t kCommentsBudget = 4;

inline constexpr std::string_view kProfileFields = "id,name,picture.type(large)";
inline constexpr std::string_view kPhotosFields = "id,picture,source,link,created_time";
inline constexpr std::string_view kVideosFields =
    "id,title,description,picture,created_time,permalink_url";
inline constexpr std::string_view kListLimit = "25";

// Status, Retry-After and body of an answer whose status arrived.
Result<connectors::framework::meta_graph::Answer> read_body(
    std::expected<support::http::Response, support::http::HttpError>&& sent);

// The Graph time reader (see meta_graph::deserialize_unix_timestamp).
std::expected<std::int64_t, support::json::Error> deserialize_unix_timestamp(
    const support::json::Value& value);

// ---- Wire records ----

struct PersonalProfileResponse {
    std::string id;
    std::string name;
    std::optional<connectors::framework::meta_graph::PictureField> picture;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = PersonalProfileResponse;
        return support::json::record<P>("PersonalProfileResponse", field("id", &P::id),
                                        field("name", &P::name), field("picture", &P::picture));
    }
};

struct PhotoItem {
    std::string id;
    std::optional<std::string> picture;
    std::optional<std::string> source;
    std::optional<std::string> link;
    std::int64_t created_time = 0;

    static constexpr auto json_fields() {
        using connectors::framework::meta_graph::UnixTimestamp;
        using support::json::field;
        using P = PhotoItem;
        return support::json::record<P>("PhotoItem", field("id", &P::id),
                                        field("picture", &P::picture), field("source", &P::source),
                                        field("link", &P::link),
                                        field<UnixTimestamp>("created_time", &P::created_time));
    }
};

struct VideoItem {
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> picture;
    std::int64_t created_time = 0;
    std::optional<std::string> permalink_url;

    static constexpr auto json_fields() {
        using connectors::framework::meta_graph::UnixTimestamp;
        using support::json::field;
        using V = VideoItem;
        return support::json::record<V>("VideoItem", field("id", &V::id), field("title", &V::title),
                                        field("description", &V::description),
                                        field("picture", &V::picture),
                                        field<UnixTimestamp>("created_time", &V::created_time),
                                        field("permalink_url", &V::permalink_url));
    }
};

template <class Item>
struct ListResponse {
    std::vector<Item> data;
    std::optional<connectors::framework::meta_graph::Paging> paging;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<ListResponse>("ListResponse",
                                                   field("data", &ListResponse::data).or_empty(),
                                                   field("paging", &ListResponse::paging));
    }
};
using PhotosListResponse = ListResponse<PhotoItem>;
using VideosListResponse = ListResponse<VideoItem>;

// ---- Conversions ----

types::FacebookPersonalPhoto photo_from(PhotoItem&& item);
types::FacebookPersonalVideo video_from(VideoItem&& item);

// ---- Reads ----

struct PersonalProfile {
    std::string id;
    std::string name;
    std::optional<std::string> picture_url;  // none for the default silhouette

    bool operator==(const PersonalProfile&) const = default;
};

// GET /me, fields "id,name,picture.type(large)".
Result<PersonalProfile> fetch_personal_profile(std::string_view access_token,
                                               const support::http::ClientFactory& http);

// GET /me/permissions: the names whose status is exactly "granted".
Result<std::unordered_set<std::string>> fetch_granted_permissions(
    std::string_view access_token, const support::http::ClientFactory& http);

// GET /me/posts: fields, limit 25, [since], [after]; two pages at most.
Result<std::vector<types::FacebookPersonalPost>> fetch_personal_posts(
    std::string_view access_token, std::optional<std::int64_t> since,
    const support::http::ClientFactory& http);

// GET /me/photos: fields, type "uploaded", limit 25, [since], [after]; two pages at most.
Result<std::vector<types::FacebookPersonalPhoto>> fetch_personal_photos(
    std::string_view access_token, std::optional<std::int64_t> since,
    const support::http::ClientFactory& http);

// GET /me/videos: fields, limit 25, [since], [after]; two pages at most.
Result<std::vector<types::FacebookPersonalVideo>> fetch_personal_videos(
    std::string_view access_token, std::optional<std::int64_t> since,
    const support::http::ClientFactory& http);

// GET /{object id}/comments: fields, filter "toplevel", limit 50, [after]; four pages at most.
Result<std::vector<types::FacebookPersonalComment>> fetch_comments(
    std::string_view access_token, std::string_view object_id,
    const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::facebook_personal::api
