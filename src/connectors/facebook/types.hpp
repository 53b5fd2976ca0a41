#pragma once

// The Facebook Pages connector's records and its error.
//
// Every record has one JSON form, for the cache file and for the page: camelCase keys, members
// in declaration order, every member always written (an absent value as null). The cache's own
// members are snake_case. Records are read only from facebook_cache.json, already parsed:
// unknown members are skipped, a repeated member counts with its last value, list members
// marked or_empty() read a missing key as empty (and refuse null). The stored tokens keep
// their snake_case keys and are read strictly: a repeated key or text after the value makes
// them unreadable.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.hpp"

namespace brindlecove::connectors::facebook::types {

// ---- Errors ----

// The order is fixed: the kind names and the connector adapter's mapping follow it.
enum class FacebookErrorKind : std::uint8_t {
    NotConnected,
    AuthorizationRequired,
    ConfigMissing,
    Cancelled,
    Network,
    PermissionMissing,
    NoManagedPages,
    TargetPageNotFound,
    PageTokenUnavailable,
    PageTokenInvalid,
    RateLimited,
    Other,
};

// "NotConnected", "AuthorizationRequired", …: the kind's name, also as a sync state stores it.
std::string_view kind_name(FacebookErrorKind kind);

struct FacebookError {
    FacebookErrorKind kind = FacebookErrorKind::Other;
    std::string message;
    // A read of the stored sign-in failed because the keyring holding it is locked.
    bool locked = false;

    bool operator==(const FacebookError&) const = default;
};

// {"kind":…,"message":…}; every kind carries its message.
void to_json(nlohmann::ordered_json& out, const FacebookError& error);

// Other with `message`: local failures (secret store, files, JSON) and the commands' catch-all.
FacebookError other(std::string message);

namespace messages {
inline constexpr std::string_view kGraphApi = "the Facebook Graph API";
inline constexpr std::string_view kAccessDenied = "Facebook access was denied. Please reconnect.";
inline constexpr std::string_view kTokenRejected =
    "Your Facebook authorization has expired or was revoked. Please reconnect.";
inline constexpr std::string_view kAppIdMissing =
    "FACEBOOK_PAGE_APP_ID is not configured. Copy .env.example to .env at the project root and "
    "set your dedicated Facebook Page App's App ID.";

// The Page sync, the post conversation and the full refresh; the braces are fmt fields.
inline constexpr std::string_view kSyncNoPageToken =
    "No Facebook Page access token is stored yet for Page id {}. Run a full Facebook sync first "
    "so this Page can be discovered, then try again.";
inline constexpr std::string_view kCommentsNoPageToken =
    "No Facebook Page access token is stored yet for Page id {}. Run a full Facebook sync "
    "first, then try again.";
inline constexpr std::string_view kPageTokenRejected =
    "The Page access token for id {} was rejected by Facebook. Ask a Page admin to grant this "
    "Facebook user a role on the Page, then run a full Facebook sync again.";
inline constexpr std::string_view kMissingPermissionDiscover =
    "Facebook authorization is missing the '{}' permission, which is required to discover "
    "managed Pages. Please reconnect and approve access to your Pages.";
inline constexpr std::string_view kMissingPermissionMetrics =
    "Facebook authorization is missing the '{}' permission, which is required to read Page "
    "metrics. Please reconnect and approve access to your Pages.";
inline constexpr std::string_view kMissingPermissionBusiness =
    "Facebook returned no directly managed Pages via '/me/accounts', and Facebook authorization "
    "is missing the '{}' permission needed to check for Pages owned by a Meta Business "
    "Portfolio instead. Please reconnect and approve access to your Businesses.";
inline constexpr std::string_view kNoBusinesses =
    "Facebook returned no managed Pages for this account ('/me/accounts'), and this Facebook "
    "user is not listed as a member of any Meta Business Portfolio ('/me/businesses' returned "
    "none). Ask a Business admin to add this Facebook user to the business that owns the "
    "Brindlecove Page, then reconnect.";
inline constexpr std::string_view kBusinessesOwnNothing =
    "Facebook returned no managed Pages for this account ('/me/accounts'), and none of this "
    "Facebook user's {} Meta Business Portfolio(s) ({}) reported any owned Pages via "
    "'/owned_pages'. Ask a Business admin to confirm the Brindlecove Page is assigned to one of "
    "these businesses, then reconnect.";
inline constexpr std::string_view kTargetNotFound =
    "The Brindlecove Page could not be identified among {} Facebook returned. Set "
    "FACEBOOK_TARGET_PAGE_ID to its exact Page ID, or verify "
    "FACEBOOK_TARGET_PAGE_NAME/FACEBOOK_TARGET_PAGE_USERNAME match it exactly, then reconnect.";
inline constexpr std::string_view kDirectRoute = "the managed Pages ('/me/accounts')";
inline constexpr std::string_view kBusinessRoute =
    "the business-owned Pages ('/me/businesses' + '/owned_pages')";
inline constexpr std::string_view kTargetTokenUnusableBusiness =
    "The Brindlecove Page ('{}', id {}) was found via this Meta Business Portfolio's "
    "'/owned_pages', but Facebook did not return a usable Page access token for it. "
    "'/owned_pages' only returns one when this Facebook user has a direct Page task assignment, "
    "not merely business membership, ask a Business admin to assign this Facebook user a Page "
    "task (e.g. 'Manage Page') on the Brindlecove Page in Business Settings > Pages, then "
    "reconnect.";
inline constexpr std::string_view kTargetTokenUnusableDirect =
    "The Brindlecove Page ('{}', id {}) was found but Facebook did not return a usable Page "
    "access token for it. Ask a Page admin to grant this Facebook user a content-management role "
    "on the Page, then reconnect.";
inline constexpr std::string_view kTargetMissingFromCache =
    "Facebook Page '{}' (id {}) was synced but is unexpectedly missing from the local cache.";
}  // namespace messages

// ---- Stored tokens ----

// The signed-in user's token (secret store `facebook` / `oauth_tokens`).
struct FacebookTokenSet {
    std::string access_token;
    std::int64_t expires_at = 0;  // Unix seconds from which the token counts as expired
    std::string scope;

    bool operator==(const FacebookTokenSet&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = FacebookTokenSet;
        return support::json::record<T>("FacebookTokenSet", field("access_token", &T::access_token),
                                        field("expires_at", &T::expires_at),
                                        field("scope", &T::scope));
    }
};

// One Page's token (secret store `facebook_page` / `page_token` or `page_token:<id>`).
struct FacebookPageToken {
    std::string page_id;
    std::string access_token;

    bool operator==(const FacebookPageToken&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = FacebookPageToken;
        return support::json::record<T>("FacebookPageToken", field("page_id", &T::page_id),
                                        field("access_token", &T::access_token));
    }
};

// ---- Pages, posts and comments ----

// One Page the signed-in user manages.
struct FacebookPageSummary {
    std::string page_id;
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> picture_url;
    std::optional<std::string> category;

    bool operator==(const FacebookPageSummary&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = FacebookPageSummary;
        return support::json::record<S>("FacebookPageSummary", field("pageId", &S::page_id),
                                        field("name", &S::name), field("username", &S::username),
                                        field("pictureUrl", &S::picture_url),
                                        field("category", &S::category))
            .last_wins();
    }
};

// One photo attached to a post; its id is also the object whose comments join the post's thread.
struct FacebookAttachedMedia {
    std::string id;
    std::optional<std::string> image_url;

    bool operator==(const FacebookAttachedMedia&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = FacebookAttachedMedia;
        return support::json::record<M>("FacebookAttachedMedia", field("id", &M::id),
                                        field("imageUrl", &M::image_url))
            .last_wins();
    }
};

struct FacebookPost {
    std::string id;
    std::optional<std::string> message;
    std::int64_t created_time_unix = 0;
    std::optional<std::string> permalink_url;
    std::optional<std::string> full_picture;
    std::optional<std::uint64_t> reactions_count;
    std::optional<std::uint64_t> comments_count;
    std::optional<std::uint64_t> shares_count;
    std::vector<FacebookAttachedMedia> attached_media;

    bool operator==(const FacebookPost&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = FacebookPost;
        return support::json::record<P>(
                   "FacebookPost", field("id", &P::id), field("message", &P::message),
                   field("createdTimeUnix", &P::created_time_unix),
                   field("permalinkUrl", &P::permalink_url), field("fullPicture", &P::full_picture),
                   field("reactionsCount", &P::reactions_count),
                   field("commentsCount", &P::comments_count),
                   field("sharesCount", &P::shares_count),
                   field("attachedMedia", &P::attached_media).or_empty())
            .last_wins();
    }
};

// One comment with its replies, which are comments of the same form (a tree; the parse's
// nesting limit bounds its depth in a file).
struct FacebookComment {
    std::string id;
    std::optional<std::string> message;
    std::optional<std::string> author_name;
    std::optional<std::string> author_picture_url;
    std::int64_t created_time_unix = 0;
    std::optional<std::uint64_t> like_count;
    std::vector<FacebookComment> replies;

    bool operator==(const FacebookComment&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = FacebookComment;
        return support::json::record<C>(
                   "FacebookComment", field("id", &C::id), field("message", &C::message),
                   field("authorName", &C::author_name),
                   field("authorPictureUrl", &C::author_picture_url),
                   field("createdTimeUnix", &C::created_time_unix),
                   field("likeCount", &C::like_count), field("replies", &C::replies).or_empty())
            .last_wins();
    }
};

// The comment thread of one post, as last read.
struct FacebookPostComments {
    std::string post_id;
    std::vector<FacebookComment> comments;
    std::int64_t cached_at_unix = 0;
    bool included_media_comments = false;
    std::optional<std::string> limitation;

    bool operator==(const FacebookPostComments&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = FacebookPostComments;
        return support::json::record<T>("FacebookPostComments", field("postId", &T::post_id),
                                        field("comments", &T::comments),
                                        field("cachedAtUnix", &T::cached_at_unix),
                                        field("includedMediaComments", &T::included_media_comments),
                                        field("limitation", &T::limitation))
            .last_wins();
    }
};

// ---- Accounts ----

struct SyncOk {
    bool operator==(const SyncOk&) const = default;
};
// The last sync of the Page failed with the FacebookError of kind `kind` (its name).
struct SyncFailed {
    std::string kind;
    std::string message;
    std::int64_t at_unix = 0;
    bool operator==(const SyncFailed&) const = default;
};
// The Page is no longer among the Pages the user manages.
struct SyncRevoked {
    bool operator==(const SyncRevoked&) const = default;
};

// {"state":"ok"}, {"state":"failed","kind":…,"message":…,"atUnix":…} or {"state":"revoked"};
// `at_unix` is read in place of `atUnix`.
using AccountSyncState = std::variant<SyncOk, SyncFailed, SyncRevoked>;

struct SyncStateCodec {
    static std::expected<AccountSyncState, support::json::Error> read(
        const support::json::Value& value);
    static nlohmann::ordered_json write(const AccountSyncState& state);
};

// One connected Page as the connector last saw it.
struct FacebookAccountRecord {
    std::string page_id;
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> picture_url;
    std::optional<std::uint64_t> followers_count;
    std::optional<std::uint64_t> fan_count;
    std::optional<std::string> link;
    std::vector<FacebookPost> posts;
    std::int64_t cached_at_unix = 0;
    AccountSyncState sync_state;

    bool operator==(const FacebookAccountRecord&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using R = FacebookAccountRecord;
        return support::json::record<R>(
                   "FacebookAccountRecord", field("pageId", &R::page_id), field("name", &R::name),
                   field("username", &R::username), field("pictureUrl", &R::picture_url),
                   field("followersCount", &R::followers_count), field("fanCount", &R::fan_count),
                   field("link", &R::link), field("posts", &R::posts),
                   field("cachedAtUnix", &R::cached_at_unix),
                   field<SyncStateCodec>("syncState", &R::sync_state))
            .last_wins();
    }
};

// The primary Page as the page receives it: the record without its sync state, with the list
// of managed Pages.
struct FacebookAccountDetails {
    std::string page_id;
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> picture_url;
    std::optional<std::uint64_t> followers_count;
    std::optional<std::uint64_t> fan_count;
    std::optional<std::string> link;
    std::vector<FacebookPageSummary> managed_pages;
    std::vector<FacebookPost> posts;
    std::int64_t cached_at_unix = 0;

    bool operator==(const FacebookAccountDetails&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using D = FacebookAccountDetails;
        return support::json::record<D>(
                   "FacebookAccountDetails", field("pageId", &D::page_id), field("name", &D::name),
                   field("username", &D::username), field("pictureUrl", &D::picture_url),
                   field("followersCount", &D::followers_count), field("fanCount", &D::fan_count),
                   field("link", &D::link), field("managedPages", &D::managed_pages),
                   field("posts", &D::posts), field("cachedAtUnix", &D::cached_at_unix))
            .last_wins();
    }
};

// Any other Page as the page receives it: the record without its sync state.
struct FacebookPageAccountDetails {
    std::string page_id;
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> picture_url;
    std::optional<std::uint64_t> followers_count;
    std::optional<std::uint64_t> fan_count;
    std::optional<std::string> link;
    std::vector<FacebookPost> posts;
    std::int64_t cached_at_unix = 0;

    bool operator==(const FacebookPageAccountDetails&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using D = FacebookPageAccountDetails;
        return support::json::record<D>("FacebookPageAccountDetails", field("pageId", &D::page_id),
                                        field("name", &D::name), field("username", &D::username),
                                        field("pictureUrl", &D::picture_url),
                                        field("followersCount", &D::followers_count),
                                        field("fanCount", &D::fan_count), field("link", &D::link),
                                        field("posts", &D::posts),
                                        field("cachedAtUnix", &D::cached_at_unix))
            .last_wins();
    }
};

// The views built from a record (copies; the sync state stays behind).
FacebookAccountDetails account_details(const FacebookAccountRecord& record,
                                       const std::vector<FacebookPageSummary>& managed_pages);
FacebookPageAccountDetails page_account_details(const FacebookAccountRecord& record);
// A record from a view of the older cache layout (consumed), in sync state ok.
FacebookAccountRecord record_from(FacebookPageAccountDetails&& details);
FacebookAccountRecord record_from(FacebookAccountDetails&& details);

// ---- The cache file ----

// The content of facebook_cache.json; the empty cache has all three members empty.
struct FacebookCache {
    std::map<std::string, FacebookAccountRecord> accounts;  // by Page id
    std::vector<FacebookPageSummary> managed_pages;
    std::map<std::string, FacebookPostComments> post_comments;  // by post id
    // The user whose token read the managed Pages; none in a cache written before it was kept.
    std::optional<std::string> user_id;

    bool operator==(const FacebookCache&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = FacebookCache;
        return support::json::record<C>("FacebookCache", field("accounts", &C::accounts).or_empty(),
                                        field("managed_pages", &C::managed_pages).or_empty(),
                                        field("post_comments", &C::post_comments).or_empty(),
                                        field("user_id", &C::user_id).omit_if_absent())
            .last_wins();
    }
};

// The older layout of the same file, read and converted, never written.
struct FacebookCacheV1 {
    std::optional<FacebookAccountDetails> details;
    std::map<std::string, FacebookPageAccountDetails> secondary_pages;
    std::map<std::string, FacebookPostComments> post_comments;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = FacebookCacheV1;
        return support::json::record<C>("FacebookCacheV1", field("details", &C::details),
                                        field("secondary_pages", &C::secondary_pages).or_empty(),
                                        field("post_comments", &C::post_comments).or_empty())
            .last_wins();
    }
};

// The answer of facebook_accounts_snapshot, built from the cache on every call.
struct FacebookAccountsSnapshot {
    std::vector<FacebookAccountRecord> accounts;
    std::vector<FacebookPageSummary> managed_pages;

    bool operator==(const FacebookAccountsSnapshot&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = FacebookAccountsSnapshot;
        return support::json::record<S>("FacebookAccountsSnapshot", field("accounts", &S::accounts),
                                        field("managedPages", &S::managed_pages));
    }
};

// The records' JSON as the page receives it.
template <class T>
requires support::json::IsRecord<T>
void to_json(nlohmann::ordered_json& out, const T& value) {
    out = support::json::to_json(value);
}

}  // namespace brindlecove::connectors::facebook::types
