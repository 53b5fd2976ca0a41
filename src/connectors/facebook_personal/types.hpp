#pragma once

// The Facebook profile connector's records and its error. Every page record has one JSON form,
// used towards the page and in facebook_personal_cache.json: compact, camelCase members in
// declaration order, every member always written (an absent value as null). Reading skips
// unknown members and refuses a listed member given twice, a wrong type, a missing required
// member and anything after the closing brace.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.hpp"

namespace brindlecove::connectors::facebook_personal::types {

// ---- Errors ----

enum class FacebookPersonalErrorKind : std::uint8_t {
    NotConnected,
    AuthorizationRequired,
    ConfigMissing,
    Cancelled,
    Network,
    RateLimited,
    Other,
};

// "NotConnected", "AuthorizationRequired", …
std::string_view kind_name(FacebookPersonalErrorKind kind);

struct FacebookPersonalError {
    FacebookPersonalErrorKind kind = FacebookPersonalErrorKind::Other;
    std::string message;
    // A read of the stored sign-in failed because the keyring holding it is locked.
    bool locked = false;

    bool operator==(const FacebookPersonalError&) const = default;
};

// {"kind":…,"message":…}
void to_json(nlohmann::ordered_json& out, const FacebookPersonalError& error);

// The text form: the kind's name, then the message quoted in parentheses: Other("…").
std::string to_text(const FacebookPersonalError& error);

// The texts of this connector's errors, in one place.
namespace messages {
inline constexpr std::string_view kNotConnected = "No Facebook profile session is stored.";
inline constexpr std::string_view kGraphApi = "the Facebook Graph API";
inline constexpr std::string_view kAccessDenied = "Facebook access was denied. Please reconnect.";
inline constexpr std::string_view kTokenRejected =
    "Your Facebook authorization has expired or was revoked. Please reconnect.";
}  // namespace messages

FacebookPersonalError not_connected();

// Other with `message`: local failures and the commands' catch-all.
FacebookPersonalError other(std::string message);

// ---- The stored token (secret store namespace `facebook_personal`, account `oauth_tokens`) ----

struct FacebookPersonalTokenSet {
    std::string access_token;
    std::int64_t expires_at = 0;  // Unix seconds from which the token counts as expired
    std::string scope;            // the permissions asked for, comma-joined; kept on renewal

    bool operator==(const FacebookPersonalTokenSet&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = FacebookPersonalTokenSet;
        return support::json::record<T>(
            "FacebookPersonalTokenSet", field("access_token", &T::access_token),
            field("expires_at", &T::expires_at), field("scope", &T::scope));
    }
};

// ---- Content records ----

// A photo attached to a post.
struct FacebookPersonalAttachedMedia {
    std::string id;
    std::optional<std::string> image_url;

    bool operator==(const FacebookPersonalAttachedMedia&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = FacebookPersonalAttachedMedia;
        return support::json::record<M>("FacebookPersonalAttachedMedia", field("id", &M::id),
                                        field("imageUrl", &M::image_url));
    }
};

struct FacebookPersonalPost {
    std::string id;
    std::optional<std::string> message;
    std::int64_t created_time_unix = 0;
    std::optional<std::string> permalink_url;
    std::optional<std::string> full_picture;
    std::optional<std::uint64_t> reactions_count;
    std::optional<std::uint64_t> comments_count;
    std::optional<std::uint64_t> shares_count;
    std::vector<FacebookPersonalAttachedMedia> attached_media;

    bool operator==(const FacebookPersonalPost&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = FacebookPersonalPost;
        return support::json::record<P>(
            "FacebookPersonalPost", field("id", &P::id), field("message", &P::message),
            field("createdTimeUnix", &P::created_time_unix),
            field("permalinkUrl", &P::permalink_url), field("fullPicture", &P::full_picture),
            field("reactionsCount", &P::reactions_count),
            field("commentsCount", &P::comments_count), field("sharesCount", &P::shares_count),
            field("attachedMedia", &P::attached_media).or_empty());
    }
};

struct FacebookPersonalPhoto {
    std::string id;
    std::optional<std::string> image_url;
    std::optional<std::string> thumbnail_url;
    std::int64_t created_time_unix = 0;
    std::optional<std::string> permalink_url;

    bool operator==(const FacebookPersonalPhoto&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = FacebookPersonalPhoto;
        return support::json::record<P>("FacebookPersonalPhoto", field("id", &P::id),
                                        field("imageUrl", &P::image_url),
                                        field("thumbnailUrl", &P::thumbnail_url),
                                        field("createdTimeUnix", &P::created_time_unix),
                                        field("permalinkUrl", &P::permalink_url));
    }
};

struct FacebookPersonalVideo {
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> thumbnail_url;
    std::int64_t created_time_unix = 0;
    std::optional<std::string> permalink_url;

    bool operator==(const FacebookPersonalVideo&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using V = FacebookPersonalVideo;
        return support::json::record<V>(
            "FacebookPersonalVideo", field("id", &V::id), field("title", &V::title),
            field("description", &V::description), field("thumbnailUrl", &V::thumbnail_url),
            field("createdTimeUnix", &V::created_time_unix),
            field("permalinkUrl", &V::permalink_url));
    }
};

// A comment with its replies, records of the same kind at every depth (bounded by the parse's
// depth limit).
struct FacebookPersonalComment {
    std::string id;
    std::optional<std::string> message;
    std::optional<std::string> author_name;
    std::optional<std::string> author_picture_url;
    std::int64_t created_time_unix = 0;
    std::optional<std::uint64_t> like_count;
    std::vector<FacebookPersonalComment> replies;

    bool operator==(const FacebookPersonalComment&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = FacebookPersonalComment;
        return support::json::record<C>(
            "FacebookPersonalComment", field("id", &C::id), field("message", &C::message),
            field("authorName", &C::author_name), field("authorPictureUrl", &C::author_picture_url),
            field("createdTimeUnix", &C::created_time_unix), field("likeCount", &C::like_count),
            field("replies", &C::replies).or_empty());
    }
};

// The conversation of one post: its comments and those of its attached photos, oldest first.
struct FacebookPersonalPostComments {
    std::string post_id;
    std::vector<FacebookPersonalComment> comments;
    std::int64_t cached_at_unix = 0;
    bool included_media_comments = false;   // the comments of at least one photo were read
    std::optional<std::string> limitation;  // none when every photo's comments were read

    bool operator==(const FacebookPersonalPostComments&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = FacebookPersonalPostComments;
        return support::json::record<T>(
            "FacebookPersonalPostComments", field("postId", &T::post_id),
            field("comments", &T::comments), field("cachedAtUnix", &T::cached_at_unix),
            field("includedMediaComments", &T::included_media_comments),
            field("limitation", &T::limitation));
    }
};

// ---- The snapshot and the cache ----

// Which content permissions the user granted at the last sync.
struct FacebookPersonalScopeStatus {
    bool user_posts = false;
    bool user_photos = false;
    bool user_videos = false;

    bool operator==(const FacebookPersonalScopeStatus&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = FacebookPersonalScopeStatus;
        return support::json::record<S>(
            "FacebookPersonalScopeStatus", field("userPosts", &S::user_posts),
            field("userPhotos", &S::user_photos), field("userVideos", &S::user_videos));
    }
};

// The most items a merged list keeps.
inline constexpr std::size_t kMaxListItems = 60;

struct FacebookPersonalProfile {
    std::string user_id;
    std::string name;
    std::optional<std::string> picture_url;
    std::int64_t cached_at_unix = 0;
    std::vector<FacebookPersonalPost> posts;
    std::vector<FacebookPersonalPhoto> photos;
    std::vector<FacebookPersonalVideo> videos;
    FacebookPersonalScopeStatus granted_scopes;

    bool operator==(const FacebookPersonalProfile&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = FacebookPersonalProfile;
        return support::json::record<P>(
            "FacebookPersonalProfile", field("userId", &P::user_id), field("name", &P::name),
            field("pictureUrl", &P::picture_url), field("cachedAtUnix", &P::cached_at_unix),
            field("posts", &P::posts).or_empty(), field("photos", &P::photos).or_empty(),
            field("videos", &P::videos).or_empty(),
            field("grantedScopes", &P::granted_scopes).or_empty());
    }
};

// The record's JSON as the page receives it.
void to_json(nlohmann::ordered_json& out, const FacebookPersonalProfile& profile);
void to_json(nlohmann::ordered_json& out, const FacebookPersonalPostComments& conversation);

// The whole content of facebook_personal_cache.json. Of two entries under one post id the
// later wins.
struct FacebookPersonalCache {
    std::optional<FacebookPersonalProfile> profile;
    std::map<std::string, FacebookPersonalPostComments> post_comments;

    bool operator==(const FacebookPersonalCache&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = FacebookPersonalCache;
        return support::json::record<C>("FacebookPersonalCache", field("profile", &C::profile),
                                        field("post_comments", &C::post_comments).or_empty());
    }
};

}  // namespace brindlecove::connectors::facebook_personal::types
