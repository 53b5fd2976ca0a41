#pragma once

// The YouTube connector's records and its error. Every record has one JSON form, used towards
// the page, in the secret store and in the cache files: compact, members in declaration order,
// every member always written (an absent value as null). Reading skips unknown members and
// refuses repeated ones and anything after the closing brace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.hpp"

namespace brindlecove::connectors::youtube::types {

// The stored sign-in (secret store namespace `youtube`, account `oauth_tokens`).
struct TokenSet {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_at = 0;  // Unix seconds from which the access token counts as expired
    std::string scope;

    bool operator==(const TokenSet&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<TokenSet>(
            "TokenSet", field("access_token", &TokenSet::access_token),
            field("refresh_token", &TokenSet::refresh_token),
            field("expires_at", &TokenSet::expires_at), field("scope", &TokenSet::scope));
    }
};

// ---- Errors ----

enum class YoutubeErrorKind : std::uint8_t {
    NotConnected,
    NoChannel,
    AuthorizationRequired,
    ConfigMissing,
    Cancelled,
    Network,
    RateLimited,
    Other,
};

// "NotConnected", "NoChannel", …
std::string_view kind_name(YoutubeErrorKind kind);

struct YoutubeError {
    YoutubeErrorKind kind = YoutubeErrorKind::Other;
    std::string message;
    // A read of the stored sign-in failed because the keyring holding it is locked.
    bool locked = false;

    bool operator==(const YoutubeError&) const = default;
};

// {"kind":…,"message":…}
void to_json(nlohmann::ordered_json& out, const YoutubeError& error);

// The texts of this connector's errors, in one place.
namespace messages {
inline constexpr std::string_view kNotConnected = "No YouTube session is stored.";
inline constexpr std::string_view kAccessDenied = "YouTube access was denied. Please reconnect.";
inline constexpr std::string_view kNoChannel =
    "This Google account doesn't have a YouTube channel yet. Create one at youtube.com, then "
    "reconnect.";
inline constexpr std::string_view kClientIdMissing =
    "GOOGLE_YOUTUBE_CLIENT_ID is not configured. Copy .env.example to .env at the project root "
    "and set your Google OAuth Client ID.";
// Followed by the number reader's description.
inline constexpr std::string_view kBadRedirectPort =
    "YOUTUBE_OAUTH_REDIRECT_PORT is set but not a valid port number: ";
inline constexpr std::string_view kNoRefreshToken =
    "Your YouTube session expired and cannot be refreshed. Please reconnect.";
inline constexpr std::string_view kGoogleGrantRevoked =
    "Your Google authorization has expired or was revoked. Please reconnect.";
inline constexpr std::string_view kNotModifiedWithoutCache =
    "the YouTube Data API answered not modified for a channel that is not cached";
}  // namespace messages

YoutubeError not_connected();

// Other with `message`: local failures and the commands' catch-all.
YoutubeError other(std::string message);

// ---- Page records ----

struct YoutubeVideoSummary {
    std::string video_id;
    std::string title;
    std::optional<std::string> thumbnail_url;
    std::string published_at;
    std::optional<std::uint64_t> view_count;
    std::optional<std::uint64_t> like_count;
    std::optional<std::uint64_t> comment_count;

    bool operator==(const YoutubeVideoSummary&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = YoutubeVideoSummary;
        return support::json::record<S>(
            "YoutubeVideoSummary", field("videoId", &S::video_id), field("title", &S::title),
            field("thumbnailUrl", &S::thumbnail_url), field("publishedAt", &S::published_at),
            field("viewCount", &S::view_count), field("likeCount", &S::like_count),
            field("commentCount", &S::comment_count));
    }
};

struct YoutubeChannelDetails {
    std::string channel_id;
    std::string title;
    std::optional<std::string> custom_url;
    std::string description;
    std::optional<std::string> thumbnail_url;
    std::optional<std::uint64_t> subscriber_count;
    std::optional<std::uint64_t> video_count;
    std::optional<std::uint64_t> view_count;
    std::optional<std::string> published_at;
    std::vector<YoutubeVideoSummary> recent_videos;
    std::int64_t cached_at_unix = 0;

    bool operator==(const YoutubeChannelDetails&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using D = YoutubeChannelDetails;
        return support::json::record<D>(
            "YoutubeChannelDetails", field("channelId", &D::channel_id), field("title", &D::title),
            field("customUrl", &D::custom_url), field("description", &D::description),
            field("thumbnailUrl", &D::thumbnail_url),
            field("subscriberCount", &D::subscriber_count), field("videoCount", &D::video_count),
            field("viewCount", &D::view_count), field("publishedAt", &D::published_at),
            field("recentVideos", &D::recent_videos), field("cachedAtUnix", &D::cached_at_unix));
    }
};

// The record's JSON as the page receives it.
void to_json(nlohmann::ordered_json& out, const YoutubeChannelDetails& details);

template <class T>
struct YoutubePage {
    std::vector<T> items;
    std::optional<std::string> next_page_token;

    bool operator==(const YoutubePage&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<YoutubePage>(
            "YoutubePage", field("items", &YoutubePage::items),
            field("nextPageToken", &YoutubePage::next_page_token));
    }
};

template <class T>
void to_json(nlohmann::ordered_json& out, const YoutubePage<T>& page) {
    out = support::json::to_json(page);
}

template <class T>
struct YoutubeCachedPage {
    YoutubePage<T> page;
    std::int64_t cached_at_unix = 0;

    bool operator==(const YoutubeCachedPage&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<YoutubeCachedPage>(
            "YoutubeCachedPage", field("page", &YoutubeCachedPage::page),
            field("cached_at_unix", &YoutubeCachedPage::cached_at_unix));
    }
};

// ---- The channel cache file ----

// The whole content of youtube_cache.json; the empty cache has every member absent.
struct YoutubeCache {
    std::optional<std::string> channel_etag;
    std::optional<std::string> uploads_playlist_id;
    std::optional<std::string> playlist_etag;
    std::optional<YoutubeChannelDetails> details;

    bool operator==(const YoutubeCache&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = YoutubeCache;
        return support::json::record<C>("YoutubeCache", field("channel_etag", &C::channel_etag),
                                        field("uploads_playlist_id", &C::uploads_playlist_id),
                                        field("playlist_etag", &C::playlist_etag),
                                        field("details", &C::details));
    }
};

}  // namespace brindlecove::connectors::youtube::types
