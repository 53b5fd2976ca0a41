/*
 * Fetches one page of playlists, liked videos, subscriptions or uploads and turns the API's answer
 * into page records. Each fetch supplies only a path and a fixed query; list_request sends it,
 * parses the body and lifts out the token of the following page, and the fetch then fills the page
 * item by item. An error in sending or reading ends the call without a partial page. Nothing is
 * kept between calls, so following a list means passing each page's next_page_token back in.
 */
#include "connectors/youtube/lists_api.hpp"

#include <utility>

#include "support/json_document.hpp"

namespace brindlecove::connectors::youtube::api {

namespace json = support::json;
using types::YoutubeError;
using types::YoutubeErrorKind;

namespace {

// Serves both failures list_request can meet after the exchange, a body that is not JSON and JSON
// that does not fit the answer record, so the two share the Network kind and differ only in the
// text after the colon.
YoutubeError parse_failure(const json::Error& error) {
    return {YoutubeErrorKind::Network,
            "failed to parse the YouTube Data API response: " + error.to_string()};
}

// Carries the token next to the answer because the answer records declare only `items`;
// next_page_token stays absent when the answer holds no string under that name.
template <class Answer>
struct ListAnswer {
    Answer answer;
    std::optional<std::string> next_page_token;
};

// The list request: one GET of `path` with `query`, then `pageToken` when given; the body
// parsed as JSON, its next page token taken, then read as Answer.
template <class Answer>
Result<ListAnswer<Answer>> list_request(std::string_view access_token, std::string path,
                                        support::http::Pairs query,
                                        const std::optional<std::string>& page_token,
                                        const support::http::ClientFactory& http) {
    // Presence decides, not content: an absent token asks for the first page, while an empty one
    // is still sent as an empty `pageToken`.
    if (page_token)
        query.emplace_back("pageToken", *page_token);
    auto body = get(access_token, {.path = std::move(path), .query = std::move(query)}, http);
    if (!body)
        return std::unexpected(std::move(body.error()));
    auto document = json::Document::parse(**body);
    if (!document)
        return std::unexpected(parse_failure(document.error()));
    const json::Value root = document->root();
    ListAnswer<Answer> out{};
    // A root that is not an object is not refused here; it only skips the token lookup and is left
    // for from_value to judge.
    if (root.is_object()) {
        // A `nextPageToken` of another type, such as null or a number, counts as absent, so the
        // page reads as the last one instead of failing.
        if (auto token = root.find("nextPageToken"); token && token->is_string())
            out.next_page_token = token->get_string();
    }
    auto answer = json::from_value<Answer>(root);
    if (!answer)
        return std::unexpected(parse_failure(answer.error()));
    out.answer = std::move(*answer);
    return out;
}

}  // namespace

Result<types::YoutubePage<types::YoutubePlaylist>> fetch_playlists(
    std::string_view access_token, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http) {
    auto listed = list_request<PlaylistsListResponse>(
        access_token, "/youtube/v3/playlists",
        {{"part", "snippet,contentDetails"}, {"mine", "true"}, {"maxResults", "25"}}, page_token,
        http);
    if (!listed)
        return std::unexpected(std::move(listed.error()));
    types::YoutubePage<types::YoutubePlaylist> page;
    page.next_page_token = std::move(listed->next_page_token);
    // The items are taken by mutable reference so that their strings can be moved out; `listed` is
    // not read again afterwards.
    for (PlaylistListItem& item : listed->answer.items) {
        types::YoutubePlaylist playlist;
        playlist.playlist_id = std::move(item.id);
        playlist.title = std::move(item.snippet.title);
        playlist.description = item.snippet.description.value_or("");
        playlist.thumbnail_url = best_thumbnail_url(item.snippet.thumbnails);
        if (item.content_details)
            playlist.item_count = item.content_details->item_count;
        playlist.published_at = std::move(item.snippet.published_at);
        page.items.push_back(std::move(playlist));
    }
    return page;
}

Result<types::YoutubePage<types::YoutubeLikedVideo>> fetch_liked_videos(
    std::string_view access_token, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http) {
    auto listed = list_request<LikedVideosListResponse>(
        access_token, "/youtube/v3/videos",
        {{"part", "snippet,statistics"}, {"myRating", "like"}, {"maxResults", "25"}}, page_token,
        http);
    if (!listed)
        return std::unexpected(std::move(listed.error()));
    types::YoutubePage<types::YoutubeLikedVideo> page;
    page.next_page_token = std::move(listed->next_page_token);
    for (LikedVideoItem& item : listed->answer.items) {
        types::YoutubeLikedVideo video;
        video.video_id = std::move(item.id);
        video.title = std::move(item.snippet.title);
        video.channel_title = item.snippet.channel_title.value_or("");
        video.thumbnail_url = best_thumbnail_url(item.snippet.thumbnails);
        video.published_at = item.snippet.published_at.value_or("");
        // The count arrives as text, for example "1500", hence parse_count; without statistics,
        // view_count keeps its initial value.
        if (item.statistics)
            video.view_count = parse_count(item.statistics->view_count);
        page.items.push_back(std::move(video));
    }
    return page;
}

Result<types::YoutubePage<types::YoutubeSubscription>> fetch_subscriptions(
    std::string_view access_token, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http) {
    auto listed = list_request<SubscriptionsListResponse>(
        access_token, "/youtube/v3/subscriptions",
        {{"part", "snippet"}, {"mine", "true"}, {"maxResults", "25"}, {"order", "alphabetical"}},
        page_token, http);
    if (!listed)
        return std::unexpected(std::move(listed.error()));
    types::YoutubePage<types::YoutubeSubscription> page;
    page.next_page_token = std::move(listed->next_page_token);
    for (SubscriptionItem& item : listed->answer.items) {
        types::YoutubeSubscription subscription;
        subscription.channel_id = std::move(item.snippet.resource_id.channel_id);
        subscription.title = std::move(item.snippet.title);
        subscription.description = item.snippet.description.value_or("");
        subscription.thumbnail_url = best_thumbnail_url(item.snippet.thumbnails);
        subscription.subscribed_at = item.snippet.published_at.value_or("");
        page.items.push_back(std::move(subscription));
    }
    return page;
}

Result<types::YoutubePage<types::YoutubeActivityItem>> fetch_subscription_activity(
    std::string_view access_token, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http) {
    auto listed = list_request<ActivitiesListResponse>(
        access_token, "/youtube/v3/activities",
        {{"part", "snippet,contentDetails"}, {"home", "true"}, {"maxResults", "25"}}, page_token,
        http);
    if (!listed)
        return std::unexpected(std::move(listed.error()));
    types::YoutubePage<types::YoutubeActivityItem> page;
    // The token is taken before the filter below: if 25 activities hold 6 uploads, the page has 6
    // items and still leads on, and with no uploads at all it is empty yet keeps its token.
    // Callers must go by the token, not by the item count.
    page.next_page_token = std::move(listed->next_page_token);
    for (ActivityItem& item : listed->answer.items) {
        if (item.snippet.type != "upload")
            continue;
        // An upload without its details has no video id to give; this test also guards the
        // dereferences that read video_id below.
        if (!item.content_details || !item.content_details->upload)
            continue;
        types::YoutubeActivityItem activity;
        activity.video_id = std::move(item.content_details->upload->video_id);
        activity.channel_title = item.snippet.channel_title.value_or("");
        activity.title = std::move(item.snippet.title);
        activity.thumbnail_url = best_thumbnail_url(item.snippet.thumbnails);
        activity.published_at = item.snippet.published_at.value_or("");
        page.items.push_back(std::move(activity));
    }
    return page;
}

}  // namespace brindlecove::connectors::youtube::api
