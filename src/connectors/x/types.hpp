#pragma once

// The X connector's records and its error. Every record has one JSON form, used towards the
// page, in the secret store and in the cache file: compact, members in declaration order, every
// member always written (an absent value as null). Reading skips unknown members and refuses
// repeated ones, wrong types and anything after the value. Texts from X are kept exactly as X
// sent them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.hpp"

namespace brindlecove::connectors::x::types {

// ---- Errors ----

// X reports a 429 as Network: there is no rate-limit kind.
enum class XErrorKind : std::uint8_t {
    NotConnected,
    AuthorizationRequired,
    ConfigMissing,
    Cancelled,
    Network,
    Other,
};

// "NotConnected", "AuthorizationRequired", …
std::string_view kind_name(XErrorKind kind);

struct XError {
    XErrorKind kind = XErrorKind::Other;
    std::string message;
    // A read of the stored sign-in failed because the keyring holding it is locked.
    bool locked = false;

    bool operator==(const XError&) const = default;
};

// {"kind":…,"message":…}
void to_json(nlohmann::ordered_json& out, const XError& error);

// The texts of this connector's errors, in one place.
namespace messages {
inline constexpr std::string_view kNotConnected = "No X session is stored.";
inline constexpr std::string_view kClientIdMissing =
    "X_CLIENT_ID is not configured. Copy .env.example to .env at the project root and set your "
    "X app's Client ID.";
inline constexpr std::string_view kAccessDenied = "X access was denied. Please reconnect.";
inline constexpr std::string_view kTokenRejected =
    "Your X authorization has expired or was revoked. Please reconnect.";
inline constexpr std::string_view kExpiredWithoutRefresh =
    "Your X session expired and cannot be refreshed. Please reconnect.";
inline constexpr std::string_view kNoRefreshToken =
    "No refresh token is available for this session. Please reconnect.";
}  // namespace messages

// NotConnected "No X session is stored.".
XError not_connected();

// Other with `message`: local failures and the commands' catch-all.
XError other(std::string message);

// Network with `message`.
XError network(std::string message);

// ---- The stored sign-in ----

// Secret store namespace `x`, account `oauth_tokens`. X rotates the refresh token: each one is
// accepted once.
struct XTokenSet {
    std::string access_token;
    std::optional<std::string> refresh_token;  // none when X granted none
    std::int64_t expires_at = 0;               // Unix seconds from which the token is expired
    std::string scope;

    bool operator==(const XTokenSet&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = XTokenSet;
        return support::json::record<T>("XTokenSet", field("access_token", &T::access_token),
                                        field("refresh_token", &T::refresh_token),
                                        field("expires_at", &T::expires_at),
                                        field("scope", &T::scope));
    }
};

// ---- Page records ----

struct XPublicMetrics {
    std::optional<std::uint64_t> followers_count;
    std::optional<std::uint64_t> following_count;
    std::optional<std::uint64_t> tweet_count;
    std::optional<std::uint64_t> listed_count;

    bool operator==(const XPublicMetrics&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = XPublicMetrics;
        return support::json::record<M>(
            "XPublicMetrics", field("followersCount", &M::followers_count),
            field("followingCount", &M::following_count), field("tweetCount", &M::tweet_count),
            field("listedCount", &M::listed_count));
    }
};

struct XProfile {
    std::string id;
    std::string name;
    std::string username;
    std::optional<std::string> profile_image_url;
    std::optional<XPublicMetrics> public_metrics;
    std::optional<bool> verified;
    std::optional<std::string> created_at;  // as X sends it

    bool operator==(const XProfile&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = XProfile;
        return support::json::record<P>(
            "XProfile", field("id", &P::id), field("name", &P::name),
            field("username", &P::username), field("profileImageUrl", &P::profile_image_url),
            field("publicMetrics", &P::public_metrics), field("verified", &P::verified),
            field("createdAt", &P::created_at));
    }
};

struct XPostMetrics {
    std::optional<std::uint64_t> retweet_count;
    std::optional<std::uint64_t> reply_count;
    std::optional<std::uint64_t> like_count;
    std::optional<std::uint64_t> quote_count;

    bool operator==(const XPostMetrics&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = XPostMetrics;
        return support::json::record<M>("XPostMetrics", field("retweetCount", &M::retweet_count),
                                        field("replyCount", &M::reply_count),
                                        field("likeCount", &M::like_count),
                                        field("quoteCount", &M::quote_count));
    }
};

struct XPostSummary {
    std::string id;
    std::string text;
    std::optional<std::string> created_at;  // as X sends it
    std::optional<XPostMetrics> public_metrics;

    bool operator==(const XPostSummary&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using S = XPostSummary;
        return support::json::record<S>("XPostSummary", field("id", &S::id),
                                        field("text", &S::text), field("createdAt", &S::created_at),
                                        field("publicMetrics", &S::public_metrics));
    }
};

// The snapshot answered to the page by sign-in, sync and restore, and kept in the cache.
struct XAccountDetails {
    XProfile profile;
    std::vector<XPostSummary> recent_posts;  // in X's order
    std::int64_t cached_at_unix = 0;

    bool operator==(const XAccountDetails&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using D = XAccountDetails;
        return support::json::record<D>("XAccountDetails", field("profile", &D::profile),
                                        field("recentPosts", &D::recent_posts),
                                        field("cachedAtUnix", &D::cached_at_unix));
    }
};

// The record's JSON as the page receives it.
void to_json(nlohmann::ordered_json& out, const XAccountDetails& details);

// The whole content of x_cache.json.
struct XCache {
    std::optional<XAccountDetails> details;

    bool operator==(const XCache&) const = default;

    static constexpr auto json_fields() {
        return support::json::record<XCache>("XCache",
                                             support::json::field("details", &XCache::details));
    }
};

}  // namespace brindlecove::connectors::x::types
