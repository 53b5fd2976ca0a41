#pragma once

// The Threads connector's records and its error. Every record has one JSON form, used towards
// the page, in the secret store and in the cache file: compact, members in declaration order,
// every member always written (an absent value as null). Reading skips unknown members and
// refuses repeated ones, wrong types and anything after the value. Texts from Threads are kept
// exactly as Threads sent them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json.hpp"

namespace brindlecove::connectors::threads::types {

// ---- Errors ----

enum class ThreadsErrorKind : std::uint8_t {
    NotConnected,
    AuthorizationRequired,
    ConfigMissing,
    Cancelled,
    Network,
    RateLimited,
    Other,
};

// "NotConnected", "AuthorizationRequired", …
std::string_view kind_name(ThreadsErrorKind kind);

struct ThreadsError {
    ThreadsErrorKind kind = ThreadsErrorKind::Other;
    std::string message;
    // A read of the stored sign-in failed because the keyring holding it is locked.
    bool locked = false;

    bool operator==(const ThreadsError&) const = default;
};

// {"kind":…,"message":…}
void to_json(nlohmann::ordered_json& out, const ThreadsError& error);

// The texts of this connector's errors, in one place.
namespace messages {
inline constexpr std::string_view kNotConnected = "No Threads session is stored.";
inline constexpr std::string_view kAppIdMissing =
    "THREADS_APP_ID is not configured. Copy .env.example to .env at the project root and set "
    "your Threads App ID.";
inline constexpr std::string_view kAppSecretMissing =
    "Threads is not configured in this build: THREADS_APP_SECRET is missing. Threads sign in "
    "needs the app secret, which release builds do not carry.";
inline constexpr std::string_view kAccessDenied = "Threads access was denied. Please reconnect.";
inline constexpr std::string_view kTokenRejected =
    "Your Threads authorization has expired or was revoked. Please reconnect.";
}  // namespace messages

// NotConnected "No Threads session is stored.".
ThreadsError not_connected();

// Other with `message`: local failures and the commands' catch-all.
ThreadsError other(std::string message);

// ---- The stored sign-in ----

// Secret store namespace `threads`, account `oauth_tokens`. There is no refresh token: the
// long-lived access token renews itself.
struct ThreadsTokenSet {
    std::string access_token;
    std::int64_t expires_at = 0;  // Unix seconds from which the token counts as expired
    std::string scope;

    bool operator==(const ThreadsTokenSet&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = ThreadsTokenSet;
        return support::json::record<T>("ThreadsTokenSet", field("access_token", &T::access_token),
                                        field("expires_at", &T::expires_at),
                                        field("scope", &T::scope));
    }
};

// ---- Page records ----

struct ThreadsProfile {
    std::string threads_user_id;
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> threads_profile_picture_url;
    std::optional<std::string> threads_biography;

    bool operator==(const ThreadsProfile&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = ThreadsProfile;
        return support::json::record<P>(
            "ThreadsProfile", field("threadsUserId", &P::threads_user_id),
            field("username", &P::username), field("name", &P::name),
            field("threadsProfilePictureUrl", &P::threads_profile_picture_url),
            field("threadsBiography", &P::threads_biography));
    }
};

struct ThreadsMediaSummary {
    std::string media_id;
    std::string media_type;
    std::optional<std::string> text;
    std::optional<std::string> media_url;
    std::optional<std::string> thumbnail_url;
    std::string permalink;
    std::string timestamp;  // as Threads sends it
    std::optional<bool> is_quote_post;

    bool operator==(const ThreadsMediaSummary&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = ThreadsMediaSummary;
        return support::json::record<M>(
            "ThreadsMediaSummary", field("mediaId", &M::media_id),
            field("mediaType", &M::media_type), field("text", &M::text),
            field("mediaUrl", &M::media_url), field("thumbnailUrl", &M::thumbnail_url),
            field("permalink", &M::permalink), field("timestamp", &M::timestamp),
            field("isQuotePost", &M::is_quote_post));
    }
};

// The notice every snapshot carries about the figures this connector does not read.
inline constexpr std::string_view kInsightsNotice =
    "Thread view, like, and reply counts require the threads_manage_insights permission, which "
    "this connector does not request yet. Profile and recent threads are fetched normally with "
    "threads_basic.";

// The snapshot answered to the page by sign-in, sync and restore, and kept in the cache.
struct ThreadsAccountDetails {
    ThreadsProfile profile;
    std::vector<ThreadsMediaSummary> recent_threads;  // in Threads' order
    std::optional<std::string> insights_notice;
    std::int64_t cached_at_unix = 0;

    bool operator==(const ThreadsAccountDetails&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using D = ThreadsAccountDetails;
        return support::json::record<D>("ThreadsAccountDetails", field("profile", &D::profile),
                                        field("recentThreads", &D::recent_threads),
                                        field("insightsNotice", &D::insights_notice),
                                        field("cachedAtUnix", &D::cached_at_unix));
    }
};

// The record's JSON as the page receives it.
void to_json(nlohmann::ordered_json& out, const ThreadsAccountDetails& details);

// The whole content of threads_cache.json.
struct ThreadsCache {
    std::optional<ThreadsAccountDetails> details;

    bool operator==(const ThreadsCache&) const = default;

    static constexpr auto json_fields() {
        return support::json::record<ThreadsCache>(
            "ThreadsCache", support::json::field("details", &ThreadsCache::details));
    }
};

}  // namespace brindlecove::connectors::threads::types
