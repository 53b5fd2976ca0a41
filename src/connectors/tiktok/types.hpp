#pragma once

// The TikTok connector's records and its error, shared with TikTok publishing. Every page record
// has one JSON form, used towards the page and in tiktok_cache.json: compact, camelCase members
// in declaration order, every member always written (an absent value as null). Reading skips
// unknown members and refuses repeated ones, wrong types and anything after the closing brace.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/framework/error.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::tiktok::types {

// ---- Errors ----

enum class TikTokErrorKind : std::uint8_t {
    NotConnected,
    AuthorizationRequired,
    ConfigMissing,
    Cancelled,
    Network,
    RateLimited,
    Other,
};

// "NotConnected", "AuthorizationRequired", …
std::string_view kind_name(TikTokErrorKind kind);

struct TikTokError {
    TikTokErrorKind kind = TikTokErrorKind::Other;
    std::string message;
    // A read of the stored sign-in failed because the keyring holding it is locked.
    bool locked = false;

    bool operator==(const TikTokError&) const = default;
};

// {"kind":…,"message":…}
void to_json(nlohmann::ordered_json& out, const TikTokError& error);

// The texts of this connector's errors, in one place.
namespace messages {
inline constexpr std::string_view kNotConnected = "No TikTok session is stored.";
inline constexpr std::string_view kAccessDenied = "TikTok access was denied. Please reconnect.";
// Followed by TikTok's message.
inline constexpr std::string_view kPermissionDenied =
    "TikTok access was denied or the required permission is missing: ";
inline constexpr std::string_view kTokenRejected =
    "Your TikTok authorization has expired or was revoked. Please reconnect.";
inline constexpr std::string_view kNoRefreshToken =
    "Your TikTok session expired and cannot be refreshed. Please reconnect.";
inline constexpr std::string_view kClientKeyMissing =
    "TIKTOK_CLIENT_KEY is not configured. Copy .env.example to .env at the project root and set "
    "your TikTok Sandbox Client Key.";
inline constexpr std::string_view kSecretMissing =
    "TikTok cannot refresh on this device: TIKTOK_CLIENT_SECRET is not configured in this build.";
}  // namespace messages

TikTokError not_connected();

// Other with `message`: local failures and the commands' catch-all.
TikTokError other(std::string message);

// The shared kinds of the framework and this connector's kinds, both ways. The framework's
// PermissionMissing, which nothing here produces, reads as Other.
connectors::framework::error::ProviderErrorKind provider_kind(TikTokErrorKind kind);
TikTokError from_provider(connectors::framework::error::ProviderErrorKind kind,
                          std::string message);

// ---- The stored token set (secret store namespace `tiktok`, account `oauth_tokens`) ----

struct TikTokTokenSet {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_at = 0;  // Unix seconds; the access token is used while now is before it
    std::string scope;            // the granted scopes, separated by commas
    // The account the set belongs to, as TikTok named it in its token answer (`open_id`); none
    // when it did not say, and in sets stored before it was kept.
    std::optional<std::string> open_id;

    bool operator==(const TikTokTokenSet&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = TikTokTokenSet;
        return support::json::record<T>(
            "TikTokTokenSet", field("access_token", &T::access_token),
            field("refresh_token", &T::refresh_token), field("expires_at", &T::expires_at),
            field("scope", &T::scope), field("open_id", &T::open_id).omit_if_absent());
    }
};

// ---- Page records ----

struct TikTokProfile {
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

    bool operator==(const TikTokProfile&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = TikTokProfile;
        return support::json::record<P>(
            "TikTokProfile", field("openId", &P::open_id), field("unionId", &P::union_id),
            field("avatarUrl", &P::avatar_url), field("displayName", &P::display_name),
            field("username", &P::username), field("bioDescription", &P::bio_description),
            field("isVerified", &P::is_verified), field("followerCount", &P::follower_count),
            field("followingCount", &P::following_count), field("likesCount", &P::likes_count),
            field("videoCount", &P::video_count));
    }
};

struct TikTokVideoSummary {
    std::string video_id;
    std::optional<std::string> title;
    std::optional<std::string> video_description;
    std::optional<std::string> cover_image_url;
    std::optional<std::string> share_url;
    std::optional<std::uint64_t> duration_secs;
    std::optional<std::int64_t> created_at_unix;
    std::optional<std::uint64_t> view_count;
    std::optional<std::uint64_t> like_count;
    std::optional<std::uint64_t> comment_count;
    std::optional<std::uint64_t> share_count;

    bool operator==(const TikTokVideoSummary&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using V = TikTokVideoSummary;
        return support::json::record<V>(
            "TikTokVideoSummary", field("videoId", &V::video_id), field("title", &V::title),
            field("videoDescription", &V::video_description),
            field("coverImageUrl", &V::cover_image_url), field("shareUrl", &V::share_url),
            field("durationSecs", &V::duration_secs), field("createdAtUnix", &V::created_at_unix),
            field("viewCount", &V::view_count), field("likeCount", &V::like_count),
            field("commentCount", &V::comment_count), field("shareCount", &V::share_count));
    }
};

// What one sign-in, sync or restore produces, and the content of the cache.
struct TikTokAccountDetails {
    TikTokProfile profile;
    std::vector<TikTokVideoSummary> recent_videos;  // TikTok's first page, in its order
    std::int64_t cached_at_unix = 0;

    bool operator==(const TikTokAccountDetails&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using D = TikTokAccountDetails;
        return support::json::record<D>("TikTokAccountDetails", field("profile", &D::profile),
                                        field("recentVideos", &D::recent_videos),
                                        field("cachedAtUnix", &D::cached_at_unix));
    }
};

// The record's JSON as the page receives it.
void to_json(nlohmann::ordered_json& out, const TikTokAccountDetails& details);

// The whole content of tiktok_cache.json.
struct TikTokCache {
    std::optional<TikTokAccountDetails> details;

    bool operator==(const TikTokCache&) const = default;

    static constexpr auto json_fields() {
        return support::json::record<TikTokCache>(
            "TikTokCache", support::json::field("details", &TikTokCache::details));
    }
};

}  // namespace brindlecove::connectors::tiktok::types
