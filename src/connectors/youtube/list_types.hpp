#pragma once

// The records of the four paged YouTube lists (playlists, liked videos, subscriptions and the
// uploads of the home activity feed) as the page receives them inside a YoutubePage<T> and as
// the extras cache keeps a first page. The JSON rules are those of youtube/types.hpp.

#include <cstdint>
#include <optional>
#include <string>

#include "connectors/youtube/types.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::youtube::types {

struct YoutubePlaylist {
    std::string playlist_id;
    std::string title;
    std::string description;  // empty when the answer has none
    std::optional<std::string> thumbnail_url;
    std::optional<std::uint64_t> item_count;
    std::optional<std::string> published_at;

    bool operator==(const YoutubePlaylist&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = YoutubePlaylist;
        return support::json::record<P>(
            "YoutubePlaylist", field("playlistId", &P::playlist_id), field("title", &P::title),
            field("description", &P::description), field("thumbnailUrl", &P::thumbnail_url),
            field("itemCount", &P::item_count), field("publishedAt", &P::published_at));
    }
};

struct YoutubeLikedVideo {
    std::string video_id;
    std::string title;
    std::string channel_title;  // empty when the answer has none
    std::optional<std::string> thumbnail_url;
    std::string published_at;  // empty when the answer has none, never null
    std::optional<std::uint64_t> view_count;

    bool operator==(const YoutubeLikedVideo&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using V = YoutubeLikedVideo;
        return support::json::record<V>(
            "YoutubeLikedVideo", field("videoId", &V::video_id), field("title", &V::title),
            field("channelTitle", &V::channel_title), field("thumbnailUrl", &V::thumbnail_url),
            field("publishedAt", &V::published_at), field("viewCount", &V::view_count));
    }
};

struct YoutubeSubscription {
    std::string channel_id;
    std::string title;
    std::string description;  // empty when the answer has none
    std::optional<std::string> thumbnail_url;
    std::string subscribed_at;  // empty when the answer has none

    bool operator==(const YoutubeSubscription&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = YoutubeSubscription;
        return support::json::record<S>(
            "YoutubeSubscription", field("channelId", &S::channel_id), field("title", &S::title),
            field("description", &S::description), field("thumbnailUrl", &S::thumbnail_url),
            field("subscribedAt", &S::subscribed_at));
    }
};

struct YoutubeActivityItem {
    std::optional<std::string> video_id;  // always present in a page fetched from YouTube
    std::string channel_title;            // empty when the answer has none
    std::string title;
    std::optional<std::string> thumbnail_url;
    std::string published_at;  // empty when the answer has none

    bool operator==(const YoutubeActivityItem&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using A = YoutubeActivityItem;
        return support::json::record<A>(
            "YoutubeActivityItem", field("videoId", &A::video_id),
            field("channelTitle", &A::channel_title), field("title", &A::title),
            field("thumbnailUrl", &A::thumbnail_url), field("publishedAt", &A::published_at));
    }
};

}  // namespace brindlecove::connectors::youtube::types
