/*
 * Reads a person's profile, granted permissions, posts, photos, videos and comment threads from
 * the Graph API. Each fetch hands the shared meta_graph helpers the same base address and wording,
 * then passes the outcome through lift, which gives callers this connector's own error. Photos and
 * videos build their request with me_list and supply a function that maps one received item to one
 * record. The list and comment fetches each pass their own budget constant, and no state is kept
 * between calls.
 */
#include "connectors/facebook_personal/api.hpp"

#include "connectors/facebook_personal/oauth.hpp"
#include "connectors/framework/meta_graph/content.hpp"

namespace brindlecove::connectors::facebook_personal::api {

namespace meta_graph = connectors::framework::meta_graph;
using meta_graph::Request;

namespace {

// Consumes the result: a value is moved through unchanged, a Failure is converted by
// oauth::from_graph. A new fetch should return through here too, or its failures would miss that
// conversion.
template <class T>
Result<T> lift(std::expected<T, meta_graph::Failure>&& result) {
    if (!result)
        return std::unexpected(oauth::from_graph(std::move(result.error())));
    return std::move(*result);
}

// A list under /me with `fields`, the `extra` pairs, limit 25 and `since` when given.
Request me_list(std::string_view edge, std::string_view fields, support::http::Pairs extra,
                std::optional<std::int64_t> since) {
    // The pairs go out in the order fields, extra, limit, since. For photos with since 1700000000
    // that is me/photos with the fields, type=uploaded, the limit and since=1700000000.
    Request request{.segments = {"me", std::string(edge)},
                    .query = {{"fields", std::string(fields)}}};
    for (auto& pair : extra)
        request.query.push_back(std::move(pair));
    request.query.emplace_back("limit", std::string(kListLimit));
    // Without a value the parameter is left out altogether; a since of 0 is still a value and is
    // sent.
    if (since)
        request.query.emplace_back("since", std::to_string(*since));
    return request;
}

}  // namespace

// Takes the outcome of a request the caller has already sent and hands it on unopened, a failed
// send included.
Result<meta_graph::Answer> read_body(
    std::expected<support::http::Response, support::http::HttpError>&& sent) {
    return lift(meta_graph::read_body(std::move(sent), kWording.api));
}

// The error stays a JSON error and does not pass through lift, unlike those of the fetches.
std::expected<std::int64_t, support::json::Error> deserialize_unix_timestamp(
    const support::json::Value& value) {
    return meta_graph::deserialize_unix_timestamp(value);
}

// The received names differ from the record's: source becomes the image, picture the thumbnail and
// link the permalink. The strings are moved out, so the item is spent afterwards.
types::FacebookPersonalPhoto photo_from(PhotoItem&& item) {
    return {.id = std::move(item.id),
            .image_url = std::move(item.source),
            .thumbnail_url = std::move(item.picture),
            .created_time_unix = item.created_time,
            .permalink_url = std::move(item.link)};
}

// Here the permalink arrives as permalink_url, not as link as it does for a photo, so the two
// mappings are not interchangeable.
types::FacebookPersonalVideo video_from(VideoItem&& item) {
    return {.id = std::move(item.id),
            .title = std::move(item.title),
            .description = std::move(item.description),
            .thumbnail_url = std::move(item.picture),
            .created_time_unix = item.created_time,
            .permalink_url = std::move(item.permalink_url)};
}

Result<PersonalProfile> fetch_personal_profile(std::string_view access_token,
                                               const support::http::ClientFactory& http) {
    auto answer = lift(meta_graph::get_record<PersonalProfileResponse>(
        kGraphBase, {.segments = {"me"}, .query = {{"fields", std::string(kProfileFields)}}},
        access_token, http, kWording));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // The picture arrives as a nested value, which meta_graph::picture_url reduces to the record's
    // picture address.
    return PersonalProfile{.id = std::move(answer->id),
                           .name = std::move(answer->name),
                           .picture_url = meta_graph::picture_url(std::move(answer->picture))};
}

Result<std::unordered_set<std::string>> fetch_granted_permissions(
    std::string_view access_token, const support::http::ClientFactory& http) {
    return lift(meta_graph::fetch_granted_permissions(kGraphBase, access_token, http, kWording));
}

Result<std::vector<types::FacebookPersonalPost>> fetch_personal_posts(
    std::string_view access_token, std::optional<std::int64_t> since,
    const support::http::ClientFactory& http) {
    // Posts bypass me_list: the shared reader takes the path segments and since separately, and no
    // field list or limit is given here.
    return lift(meta_graph::fetch_posts<types::FacebookPersonalPost>(
        kGraphBase, {"me", "posts"}, access_token, http, kWording, kPostsBudget, since));
}

Result<std::vector<types::FacebookPersonalPhoto>> fetch_personal_photos(
    std::string_view access_token, std::optional<std::int64_t> since,
    const support::http::ClientFactory& http) {
    // The type pair asks for the person's own uploads; dropping it would change which photos are
    // listed.
    return lift(meta_graph::get_paged<PhotosListResponse>(
        kGraphBase, me_list("photos", kPhotosFields, {{"type", "uploaded"}}, since), access_token,
        http, kWording, kPhotosBudget, &photo_from));
}

Result<std::vector<types::FacebookPersonalVideo>> fetch_personal_videos(
    std::string_view access_token, std::optional<std::int64_t> since,
    const support::http::ClientFactory& http) {
    return lift(meta_graph::get_paged<VideosListResponse>(
        kGraphBase, me_list("videos", kVideosFields, {}, since), access_token, http, kWording,
        kVideosBudget, &video_from));
}

Result<std::vector<types::FacebookPersonalComment>> fetch_comments(
    std::string_view access_token, std::string_view object_id,
    const support::http::ClientFactory& http) {
    // No since is passed, so unlike the three lists under /me a thread is not narrowed by time,
    // only by its budget.
    return lift(meta_graph::fetch_comments<types::FacebookPersonalComment>(
        kGraphBase, object_id, access_token, http, kWording, kCommentsBudget));
}

}  // namespace brindlecove::connectors::facebook_personal::api
