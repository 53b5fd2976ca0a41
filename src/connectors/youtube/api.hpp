/*
 * Declares the path from a Data API request to a typed result: get fetches a body, parse_answer
 * reads it into one of the answer records, and the fetch functions reduce that record to a result
 * struct. The calls feed each other: fetch_channel_snippet yields the uploads playlist id that
 * fetch_recent_uploads needs, and the video ids found there are the input of
 * fetch_video_statistics. Where a result is an optional inside Result, the error side means
 * failure and an empty optional means nothing changed since the ETag was issued.
 */
#pragma once

// The YouTube Data API v3, channel half: the signed-in user's channel snippet (with its uploads
// playlist and the answer's ETag), the channel statistics, the recent uploads and their
// statistics. Every request goes through one exchange (`get`) with fixed messages. ETags are
// the `etag` member of an answer body, sent back in If-None-Match; a 304 to such a request
// answers absent. Nothing here keeps state, writes a file or touches the stored tokens.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/youtube/types.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::youtube::api {

// ---- Thumbnails ----

struct Thumbnail {
    std::string url;

    static constexpr auto json_fields() {
        return support::json::record<Thumbnail>("Thumbnail",
                                                support::json::field("url", &Thumbnail::url));
    }
};

// Each size is optional on its own, so best_thumbnail_url has to try them in turn.
struct Thumbnails {
    std::optional<Thumbnail> high;
    std::optional<Thumbnail> medium;
    // The underscore is needed because default is a C++ keyword; the JSON key below has none.
    std::optional<Thumbnail> default_;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<Thumbnails>("Thumbnails", field("high", &Thumbnails::high),
                                                 field("medium", &Thumbnails::medium),
                                                 field("default", &Thumbnails::default_));
    }
};

// The url of `high`, else `medium`, else `default`: of Thumbnails here and of the lists'
// ListThumbnails (youtube/lists_api.hpp), which read the same members.
template <class ThumbnailSet>
std::optional<std::string> best_thumbnail_url(const std::optional<ThumbnailSet>& thumbnails) {
    // The argument must itself be an optional, as ThumbnailSet is deduced from it. No set at all
    // and a set with no sizes both give none.
    if (!thumbnails)
        return std::nullopt;
    // Walks over pointers to the three slots, which avoids copying them but requires them to share
    // one type. The order of the list is the order of preference: with only medium and default
    // present, medium is returned.
    for (const auto* slot : {&thumbnails->high, &thumbnails->medium, &thumbnails->default_}) {
        // The pointer is never null; this tests whether the optional it points to holds a
        // thumbnail.
        if (*slot)
            return (*slot)->url;
    }
    return std::nullopt;
}

// An optional '+' and one or more ASCII digits, the whole text, at most 2^64-1; else none.
std::optional<std::uint64_t> parse_count(const std::optional<std::string>& text);

// ---- Answer records ----

struct RelatedPlaylists {
    // The id of the playlist that holds the channel's uploads, not a list of videos.
    std::optional<std::string> uploads;
    static constexpr auto json_fields() {
        return support::json::record<RelatedPlaylists>(
            "RelatedPlaylists", support::json::field("uploads", &RelatedPlaylists::uploads));
    }
};

// Optional at both levels, so reading the uploads id means testing this record's member and then
// the one inside it.
struct ChannelContentDetails {
    std::optional<RelatedPlaylists> related_playlists;
    static constexpr auto json_fields() {
        return support::json::record<ChannelContentDetails>(
            "ChannelContentDetails",
            support::json::field("relatedPlaylists", &ChannelContentDetails::related_playlists));
    }
};

// Only the title is a plain string. The other members may be absent, and fetch_channel_snippet
// turns a missing description into an empty text but passes the others on as absent.
struct ChannelSnippet {
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> custom_url;
    std::optional<std::string> published_at;
    std::optional<Thumbnails> thumbnails;
    static constexpr auto json_fields() {
        using support::json::field;
        using S = ChannelSnippet;
        return support::json::record<S>(
            "ChannelSnippet", field("title", &S::title), field("description", &S::description),
            field("customUrl", &S::custom_url), field("publishedAt", &S::published_at),
            field("thumbnails", &S::thumbnails));
    }
};

// content_details is filled only because the request names that part next to snippet; dropping it
// from the query would lose the uploads playlist id.
struct ChannelSnippetItem {
    ChannelSnippet snippet;
    std::optional<ChannelContentDetails> content_details;
    std::string id;
    static constexpr auto json_fields() {
        using support::json::field;
        using S = ChannelSnippetItem;
        return support::json::record<S>("ChannelSnippetItem", field("snippet", &S::snippet),
                                        field("contentDetails", &S::content_details),
                                        field("id", &S::id));
    }
};

// The ETag belongs to the whole answer, not to an item, and is what the caller sends back next
// time.
struct ChannelSnippetListResponse {
    std::optional<std::string> etag;
    // A list even though one channel is asked for; fetch_channel_snippet uses the first item and
    // returns early when there is none.
    std::vector<ChannelSnippetItem> items;
    static constexpr auto json_fields() {
        using S = ChannelSnippetListResponse;
        return support::json::record<S>("ChannelSnippetListResponse",
                                        support::json::field("etag", &S::etag),
                                        support::json::field("items", &S::items).or_empty());
    }
};

// The counts are JSON strings in the answer, hence text here; parse_count turns them into numbers
// later, so one malformed count becomes absent without failing the whole parse.
struct ChannelStatistics {
    std::optional<std::string> subscriber_count;
    std::optional<std::string> video_count;
    std::optional<std::string> view_count;
    static constexpr auto json_fields() {
        using support::json::field;
        using S = ChannelStatistics;
        return support::json::record<S>(
            "ChannelStatistics", field("subscriberCount", &S::subscriber_count),
            field("videoCount", &S::video_count), field("viewCount", &S::view_count));
    }
};

struct ChannelStatsItem {
    ChannelStatistics statistics;
    static constexpr auto json_fields() {
        return support::json::record<ChannelStatsItem>(
            "ChannelStatsItem", support::json::field("statistics", &ChannelStatsItem::statistics));
    }
};

// Has no etag member, since the statistics are requested without one and fetched anew on each
// call.
struct ChannelStatsListResponse {
    std::vector<ChannelStatsItem> items;
    static constexpr auto json_fields() {
        return support::json::record<ChannelStatsListResponse>(
            "ChannelStatsListResponse",
            support::json::field("items", &ChannelStatsListResponse::items).or_empty());
    }
};

struct PlaylistItemSnippet {
    std::string title;
    // Used only as a fallback, when the content details carry no date for the video itself.
    std::optional<std::string> published_at;
    std::optional<Thumbnails> thumbnails;
    static constexpr auto json_fields() {
        using support::json::field;
        using S = PlaylistItemSnippet;
        return support::json::record<S>("PlaylistItemSnippet", field("title", &S::title),
                                        field("publishedAt", &S::published_at),
                                        field("thumbnails", &S::thumbnails));
    }
};

// Both members are optional; an item whose video_id is missing is left out of the recent uploads.
struct PlaylistItemContentDetails {
    std::optional<std::string> video_id;
    std::optional<std::string> video_published_at;
    static constexpr auto json_fields() {
        using support::json::field;
        using S = PlaylistItemContentDetails;
        return support::json::record<S>("PlaylistItemContentDetails",
                                        field("videoId", &S::video_id),
                                        field("videoPublishedAt", &S::video_published_at));
    }
};

struct PlaylistItem {
    PlaylistItemSnippet snippet;
    std::optional<PlaylistItemContentDetails> content_details;
    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<PlaylistItem>(
            "PlaylistItem", field("snippet", &PlaylistItem::snippet),
            field("contentDetails", &PlaylistItem::content_details));
    }
};

// Shaped like the channel list, with an ETag for the whole page of items.
struct PlaylistItemsListResponse {
    std::optional<std::string> etag;
    std::vector<PlaylistItem> items;
    static constexpr auto json_fields() {
        using S = PlaylistItemsListResponse;
        return support::json::record<S>("PlaylistItemsListResponse",
                                        support::json::field("etag", &S::etag),
                                        support::json::field("items", &S::items).or_empty());
    }
};

// Each count can be missing on its own, so a video without a like count still reports its views.
struct VideoStatistics {
    std::optional<std::string> view_count;
    std::optional<std::string> like_count;
    std::optional<std::string> comment_count;
    static constexpr auto json_fields() {
        using support::json::field;
        using S = VideoStatistics;
        return support::json::record<S>("VideoStatistics", field("viewCount", &S::view_count),
                                        field("likeCount", &S::like_count),
                                        field("commentCount", &S::comment_count));
    }
};

// The id comes back with the statistics, which lets results be matched by id rather than by their
// order in the request.
struct VideoItem {
    std::string id;
    VideoStatistics statistics;
    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<VideoItem>("VideoItem", field("id", &VideoItem::id),
                                                field("statistics", &VideoItem::statistics));
    }
};

struct VideosListResponse {
    std::vector<VideoItem> items;
    static constexpr auto json_fields() {
        return support::json::record<VideosListResponse>(
            "VideosListResponse",
            support::json::field("items", &VideosListResponse::items).or_empty());
    }
};

// ---- Results ----

struct ChannelSnippetData {
    // The result is flat: the nested optionals of the answer are already resolved, so callers need
    // not know the shape of the JSON.
    std::string channel_id;
    std::string title;
    std::string description;
    std::optional<std::string> custom_url;
    std::optional<std::string> published_at;
    std::optional<std::string> thumbnail_url;
    // Pass this to fetch_recent_uploads; when it is absent there is no playlist to ask for.
    std::optional<std::string> uploads_playlist_id;
    // Has to be stored together with the data above, because a later 304 brings no data of its
    // own.
    std::optional<std::string> etag;
};

struct ChannelStatisticsData {
    // Absent means missing or unreadable, which differs from a count of 0 and should be shown
    // differently.
    std::optional<std::uint64_t> subscriber_count;
    std::optional<std::uint64_t> video_count;
    std::optional<std::uint64_t> view_count;
};

// The order of the members matters: fetch_video_statistics fills them by position.
struct VideoStatisticsData {
    std::optional<std::uint64_t> view_count;
    std::optional<std::uint64_t> like_count;
    std::optional<std::uint64_t> comment_count;
};

// Keeps the order of the playlist items in the answer. The ETag covers the playlist page, not the
// statistics of its videos, which are fetched separately.
struct RecentUploads {
    std::vector<types::YoutubeVideoSummary> videos;
    std::optional<std::string> etag;
};

// Failure of any operation here is returned as a value, so the result must be tested before it is
// dereferenced.
template <class T>
using Result = std::expected<T, types::YoutubeError>;

// ---- The exchange ----

struct DataApiRequest {
    // The fetch functions fill this struct with designated initialisers, which C++ requires in the
    // order of declaration, so moving a member breaks them.
    std::string path;  // below the Data API origin, e.g. /youtube/v3/channels
    support::http::Pairs query;
    std::optional<std::string> etag;    // sent as If-None-Match
    bool not_modified_allowed = false;  // whether 304 answers absent (else it is a failure)
};

// One GET of the Data API with the access token: the body of a 2xx answer, absent for an
// allowed 304, or the exchange's errors (no answer and unreadable body: Network; 401/403:
// AuthorizationRequired; 429: RateLimited; any other status: Network).
Result<std::optional<std::string>> get(std::string_view access_token, const DataApiRequest& request,
                                       const support::http::ClientFactory& http);

// The body read as T, or Network "failed to parse the YouTube Data API response: {}".
template <class T>
Result<T> parse_answer(std::string_view body) {
    // T is one of the answer records above, each of which describes its keys in json_fields.
    auto read = support::json::from_text<T>(body);
    if (!read) {
        return std::unexpected(types::YoutubeError{
            types::YoutubeErrorKind::Network,
            "failed to parse the YouTube Data API response: " + read.error().to_string()});
    }
    // The dereferenced value is an lvalue, so without the move the whole record would be copied
    // into the result.
    return std::move(*read);
}

// ---- Operations ----

Result<std::optional<ChannelSnippetData>> fetch_channel_snippet(
    std::string_view access_token, const std::optional<std::string>& etag,
    const support::http::ClientFactory& http);

// Takes no ETag and so never answers absent, which is why the result has no optional around it.
Result<ChannelStatisticsData> fetch_channel_statistics(std::string_view access_token,
                                                       const support::http::ClientFactory& http);

// The ETag must come from an earlier answer for the same playlist, since a match is taken to mean
// that the caller's stored list still holds.
Result<std::optional<RecentUploads>> fetch_recent_uploads(std::string_view access_token,
                                                          std::string_view uploads_playlist_id,
                                                          const std::optional<std::string>& etag,
                                                          const support::http::ClientFactory& http);

// An empty id list gives an empty map without a request. Look entries up with find, as a requested
// id may have none.
Result<std::map<std::string, VideoStatisticsData>> fetch_video_statistics(
    std::string_view access_token, const std::vector<std::string>& video_ids,
    const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::youtube::api
