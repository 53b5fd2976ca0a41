#pragma once

// The Instagram connector's records and its error. Every page record has one JSON form, used
// towards the page and in instagram_cache.json: compact, camelCase members in declaration order,
// every member always written (an absent value as null). Reading skips unknown members and
// refuses repeated ones, a null required member and anything after the closing brace.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/framework/error.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::instagram::types {

// ---- Errors ----

enum class InstagramErrorKind : std::uint8_t {
    NotConnected,
    AuthorizationRequired,
    ConfigMissing,
    Cancelled,
    Network,
    RateLimited,
    Other,
};

// "NotConnected", "AuthorizationRequired", …
std::string_view kind_name(InstagramErrorKind kind);

struct InstagramError {
    InstagramErrorKind kind = InstagramErrorKind::Other;
    std::string message;
    // A read of the stored sign-in failed because the keyring holding it is locked.
    bool locked = false;

    bool operator==(const InstagramError&) const = default;
};

// {"kind":…,"message":…}
void to_json(nlohmann::ordered_json& out, const InstagramError& error);

// The texts of this connector's errors, in one place.
namespace messages {
inline constexpr std::string_view kNotConnected = "No Instagram session is stored.";
inline constexpr std::string_view kGraphApi = "the Facebook Graph API";
inline constexpr std::string_view kAccessDenied = "Instagram access was denied. Please reconnect.";
inline constexpr std::string_view kTokenRejected =
    "Your Instagram authorization has expired or was revoked. Please reconnect.";
inline constexpr std::string_view kAppIdMissing =
    "INSTAGRAM_META_APP_ID is not configured. Copy .env.example to .env at the project root and "
    "set your Instagram Meta App ID.";
inline constexpr std::string_view kSecretMissing =
    "Instagram cannot extend its token on this device: INSTAGRAM_META_APP_SECRET is not "
    "configured in this build.";
// What a sync answers when no Page the user manages links an Instagram professional account.
inline constexpr std::string_view kPermissionNotice =
    "No Facebook Page you manage has a linked Instagram professional account. In the Instagram "
    "app, convert your account to a Professional (Business or Creator) account and link it to a "
    "Facebook Page, then reconnect.";
}  // namespace messages

InstagramError not_connected();

// The shared kinds of the framework and this connector's kinds, both ways. The framework's
// PermissionMissing, which nothing here produces, reads as Other.
connectors::framework::error::ProviderErrorKind provider_kind(InstagramErrorKind kind);
InstagramError from_provider(connectors::framework::error::ProviderErrorKind kind,
                             std::string message);

// Other with `message`: local failures and the commands' catch-all.
InstagramError other(std::string message);

// ---- The stored token (secret store namespace `instagram`, account `oauth_tokens`) ----

struct InstagramTokenSet {
    std::string access_token;
    std::int64_t expires_at = 0;  // Unix seconds from which the token counts as expired
    std::string scope;            // kept unchanged through every renewal

    bool operator==(const InstagramTokenSet&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = InstagramTokenSet;
        return support::json::record<T>(
            "InstagramTokenSet", field("access_token", &T::access_token),
            field("expires_at", &T::expires_at), field("scope", &T::scope));
    }
};

// ---- Page records ----

// The Instagram professional account.
struct InstagramProfile {
    std::string instagram_user_id;
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> biography;
    std::optional<std::string> profile_picture_url;
    std::optional<std::uint64_t> followers_count;
    std::optional<std::uint64_t> follows_count;
    std::optional<std::uint64_t> media_count;
    std::optional<std::string> website;

    bool operator==(const InstagramProfile&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = InstagramProfile;
        return support::json::record<P>(
            "InstagramProfile", field("instagramUserId", &P::instagram_user_id),
            field("username", &P::username), field("name", &P::name),
            field("biography", &P::biography), field("profilePictureUrl", &P::profile_picture_url),
            field("followersCount", &P::followers_count), field("followsCount", &P::follows_count),
            field("mediaCount", &P::media_count), field("website", &P::website));
    }
};

// One published medium.
struct InstagramMediaSummary {
    std::string media_id;
    std::optional<std::string> caption;
    std::string media_type;
    std::optional<std::string> media_url;
    std::optional<std::string> thumbnail_url;
    std::string permalink;
    std::string timestamp;  // as the Graph sends it; not interpreted
    std::optional<std::uint64_t> like_count;
    std::optional<std::uint64_t> comments_count;

    bool operator==(const InstagramMediaSummary&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = InstagramMediaSummary;
        return support::json::record<M>(
            "InstagramMediaSummary", field("mediaId", &M::media_id), field("caption", &M::caption),
            field("mediaType", &M::media_type), field("mediaUrl", &M::media_url),
            field("thumbnailUrl", &M::thumbnail_url), field("permalink", &M::permalink),
            field("timestamp", &M::timestamp), field("likeCount", &M::like_count),
            field("commentsCount", &M::comments_count));
    }
};

// The most media one set of details holds.
inline constexpr std::size_t kMaxRecentMedia = 25;

// What one sign-in or sync produces: the linked account with its latest media, or, when no
// linked account was found, no profile, no media and the permission notice.
struct InstagramAccountDetails {
    std::optional<InstagramProfile> profile;
    std::vector<InstagramMediaSummary> recent_media;
    std::optional<std::string> permission_notice;
    std::int64_t cached_at_unix = 0;

    bool operator==(const InstagramAccountDetails&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using D = InstagramAccountDetails;
        return support::json::record<D>("InstagramAccountDetails", field("profile", &D::profile),
                                        field("recentMedia", &D::recent_media),
                                        field("permissionNotice", &D::permission_notice),
                                        field("cachedAtUnix", &D::cached_at_unix));
    }
};

// The record's JSON as the page receives it.
void to_json(nlohmann::ordered_json& out, const InstagramAccountDetails& details);

// The whole content of instagram_cache.json.
struct InstagramCache {
    std::optional<InstagramAccountDetails> details;

    bool operator==(const InstagramCache&) const = default;

    static constexpr auto json_fields() {
        return support::json::record<InstagramCache>(
            "InstagramCache", support::json::field("details", &InstagramCache::details));
    }
};

}  // namespace brindlecove::connectors::instagram::types
