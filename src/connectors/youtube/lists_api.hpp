/*
 * Maps the API's JSON onto C++ records and declares the four fetches that read them. The records
 * nest as the JSON does, from a response through its items to snippet, details and thumbnails, and
 * each one's json_fields ties the API's member names to C++ members. The quoted names must match
 * the API, while the C++ names are free to change. Which optional parts arrive depends on the
 * `part` list each fetch sends, so the records and those queries have to change together.
 */
#pragma once

// The YouTube Data API v3, list half: one page (at most 25 items) of the user's playlists,
// liked videos, subscriptions and home-feed uploads. Every request goes through the channel
// half's exchange (youtube/api.hpp) without a conditional header; the answer is parsed as one
// JSON value, its `nextPageToken` taken when it is a string, then read as the list's answer
// record, in which a repeated member counts with its last value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/youtube/api.hpp"
#include "connectors/youtube/list_types.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::youtube::api {

// ---- Answer records ----

struct ListThumbnail {
    std::string url;
    static constexpr auto json_fields() {
        // last_wins is set on each record by itself, nested ones included. The connector's own
        // records in types.hpp go without it and refuse a repeated member, which here would turn
        // an otherwise usable answer into a parse failure.
        return support::json::record<ListThumbnail>(
                   "Thumbnail", support::json::field("url", &ListThumbnail::url))
            .last_wins();
    }
};

// Each size is optional on its own, so an object with none of them can still be read; the fetches
// hand the whole set to best_thumbnail_url, which yields the one URL kept.
struct ListThumbnails {
    std::optional<ListThumbnail> high;
    std::optional<ListThumbnail> medium;
    // The trailing underscore avoids the C++ keyword; the JSON member is `default`.
    std::optional<ListThumbnail> default_;
    static constexpr auto json_fields() {
        using support::json::field;
        using T = ListThumbnails;
        return support::json::record<T>("Thumbnails", field("high", &T::high),
                                        field("medium", &T::medium), field("default", &T::default_))
            .last_wins();
    }
};

struct PlaylistListSnippet {
    std::string title;
    std::optional<std::string> description;
    // A playlist's publish date stays optional up to the page record, unlike in the other three
    // lists, where a missing one becomes empty text.
    std::optional<std::string> published_at;
    std::optional<ListThumbnails> thumbnails;
    static constexpr auto json_fields() {
        using support::json::field;
        using S = PlaylistListSnippet;
        return support::json::record<S>("PlaylistListSnippet", field("title", &S::title),
                                        field("description", &S::description),
                                        field("publishedAt", &S::published_at),
                                        field("thumbnails", &S::thumbnails))
            .last_wins();
    }
};

// Filled because fetch_playlists asks for the `contentDetails` part; without that part in the
// query the page's item_count would go unset.
struct PlaylistListContentDetails {
    // Read as a JSON number, unlike the view count of a liked video, which is text and goes
    // through parse_count.
    std::optional<std::uint64_t> item_count;
    static constexpr auto json_fields() {
        return support::json::record<PlaylistListContentDetails>(
                   "PlaylistListContentDetails",
                   support::json::field("itemCount", &PlaylistListContentDetails::item_count))
            .last_wins();
    }
};

struct PlaylistListItem {
    std::string id;
    PlaylistListSnippet snippet;
    std::optional<PlaylistListContentDetails> content_details;
    static constexpr auto json_fields() {
        using support::json::field;
        using I = PlaylistListItem;
        return support::json::record<I>("PlaylistListItem", field("id", &I::id),
                                        field("snippet", &I::snippet),
                                        field("contentDetails", &I::content_details))
            .last_wins();
    }
};

struct PlaylistsListResponse {
    std::vector<PlaylistListItem> items;
    static constexpr auto json_fields() {
        // or_empty lets an answer without `items` read as an empty list, so it gives an empty page
        // rather than a parse failure.
        return support::json::record<PlaylistsListResponse>(
                   "PlaylistsListResponse",
                   support::json::field("items", &PlaylistsListResponse::items).or_empty())
            .last_wins();
    }
};

struct LikedVideoSnippet {
    std::string title;
    std::optional<std::string> channel_title;
    std::optional<std::string> published_at;
    std::optional<ListThumbnails> thumbnails;
    static constexpr auto json_fields() {
        using support::json::field;
        using S = LikedVideoSnippet;
        return support::json::record<S>("LikedVideoSnippet", field("title", &S::title),
                                        field("channelTitle", &S::channel_title),
                                        field("publishedAt", &S::published_at),
                                        field("thumbnails", &S::thumbnails))
            .last_wins();
    }
};

// Filled from the `statistics` part; other counters the API may send there are not declared and so
// not kept.
struct LikedVideoStatistics {
    std::optional<std::string> view_count;
    static constexpr auto json_fields() {
        return support::json::record<LikedVideoStatistics>(
                   "LikedVideoStatistics",
                   support::json::field("viewCount", &LikedVideoStatistics::view_count))
            .last_wins();
    }
};

// The id is the video's own, so unlike subscriptions and activities it needs no nested record.
struct LikedVideoItem {
    std::string id;
    LikedVideoSnippet snippet;
    std::optional<LikedVideoStatistics> statistics;
    static constexpr auto json_fields() {
        using support::json::field;
        using I = LikedVideoItem;
        return support::json::record<I>("LikedVideoItem", field("id", &I::id),
                                        field("snippet", &I::snippet),
                                        field("statistics", &I::statistics))
            .last_wins();
    }
};

struct LikedVideosListResponse {
    std::vector<LikedVideoItem> items;
    static constexpr auto json_fields() {
        return support::json::record<LikedVideosListResponse>(
                   "LikedVideosListResponse",
                   support::json::field("items", &LikedVideosListResponse::items).or_empty())
            .last_wins();
    }
};

// Names the channel followed. fetch_subscriptions takes the channel id from here because
// SubscriptionSnippet itself declares none.
struct SubscriptionResourceId {
    std::string channel_id;
    static constexpr auto json_fields() {
        return support::json::record<SubscriptionResourceId>(
                   "SubscriptionResourceId",
                   support::json::field("channelId", &SubscriptionResourceId::channel_id))
            .last_wins();
    }
};

struct SubscriptionSnippet {
    std::string title;
    std::optional<std::string> description;
    // The moment of subscribing, not of the channel's creation; fetch_subscriptions stores it as
    // subscribed_at.
    std::optional<std::string> published_at;
    std::optional<ListThumbnails> thumbnails;
    // Not optional: the channel id inside is the only identifier fetch_subscriptions puts into the
    // page record.
    SubscriptionResourceId resource_id;
    static constexpr auto json_fields() {
        using support::json::field;
        using S = SubscriptionSnippet;
        return support::json::record<S>(
                   "SubscriptionSnippet", field("title", &S::title),
                   field("description", &S::description), field("publishedAt", &S::published_at),
                   field("thumbnails", &S::thumbnails), field("resourceId", &S::resource_id))
            .last_wins();
    }
};

// Only the snippet is read, matching the single `part` the request names; the subscription's own
// id is not kept.
struct SubscriptionItem {
    SubscriptionSnippet snippet;
    static constexpr auto json_fields() {
        return support::json::record<SubscriptionItem>(
                   "SubscriptionItem", support::json::field("snippet", &SubscriptionItem::snippet))
            .last_wins();
    }
};

struct SubscriptionsListResponse {
    std::vector<SubscriptionItem> items;
    static constexpr auto json_fields() {
        return support::json::record<SubscriptionsListResponse>(
                   "SubscriptionsListResponse",
                   support::json::field("items", &SubscriptionsListResponse::items).or_empty())
            .last_wins();
    }
};

struct ActivityUpload {
    std::string video_id;
    static constexpr auto json_fields() {
        return support::json::record<ActivityUpload>(
                   "ActivityUpload", support::json::field("videoId", &ActivityUpload::video_id))
            .last_wins();
    }
};

struct ActivityContentDetails {
    // Absent for activities whose details carry no `upload` object; fetch_subscription_activity
    // then drops the activity even if its type says `upload`.
    std::optional<ActivityUpload> upload;
    static constexpr auto json_fields() {
        return support::json::record<ActivityContentDetails>(
                   "ActivityContentDetails",
                   support::json::field("upload", &ActivityContentDetails::upload))
            .last_wins();
    }
};

struct ActivitySnippet {
    // Compared exactly with `upload`, so another value or another letter case leaves the activity
    // out.
    std::string type;
    std::string title;
    std::optional<std::string> channel_title;
    std::optional<std::string> published_at;
    std::optional<ListThumbnails> thumbnails;
    static constexpr auto json_fields() {
        using support::json::field;
        using S = ActivitySnippet;
        return support::json::record<S>(
                   "ActivitySnippet", field("type", &S::type), field("title", &S::title),
                   field("channelTitle", &S::channel_title), field("publishedAt", &S::published_at),
                   field("thumbnails", &S::thumbnails))
            .last_wins();
    }
};

struct ActivityItem {
    ActivitySnippet snippet;
    // Optional so that an activity without details can still be read and then skipped, instead of
    // spoiling the page.
    std::optional<ActivityContentDetails> content_details;
    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<ActivityItem>(
                   "ActivityItem", field("snippet", &ActivityItem::snippet),
                   field("contentDetails", &ActivityItem::content_details))
            .last_wins();
    }
};

// Holds activities of every type: the filter runs after the whole answer is read, so even an
// activity that will be dropped has to fit ActivityItem first.
struct ActivitiesListResponse {
    std::vector<ActivityItem> items;
    static constexpr auto json_fields() {
        return support::json::record<ActivitiesListResponse>(
                   "ActivitiesListResponse",
                   support::json::field("items", &ActivitiesListResponse::items).or_empty())
            .last_wins();
    }
};

// ---- Operations ----

// One page each; `page_token` (any text, the empty text included) asks for that page.
Result<types::YoutubePage<types::YoutubePlaylist>> fetch_playlists(
    std::string_view access_token, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http);

// Chosen by the `myRating=like` filter on videos rather than through a playlist. Channel title and
// publish date become empty text when missing.
Result<types::YoutubePage<types::YoutubeLikedVideo>> fetch_liked_videos(
    std::string_view access_token, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http);

// The request asks for alphabetical order, and the items keep the order in which they arrive.
Result<types::YoutubePage<types::YoutubeSubscription>> fetch_subscriptions(
    std::string_view access_token, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http);

// Only the activities of type `upload` that name their video; the page may hold fewer items
// than were asked for, or none, while still leading on.
Result<types::YoutubePage<types::YoutubeActivityItem>> fetch_subscription_activity(
    std::string_view access_token, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::youtube::api
