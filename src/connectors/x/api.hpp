#pragma once

// The X API reader (version 2 on the API host): the signed-in user's profile and that user's
// most recent posts (the first page of at most 10), read with the access token as a Bearer
// token and turned into the page records. Holds no state, stores nothing, retries nothing.
//
// Failures, all Network but one: no answer, "failed to reach the X API: {}"; an unreadable body,
// "failed to read the X API response: {}"; 401 or 403, AuthorizationRequired "X access was
// denied. Please reconnect." whatever the body; a 2xx body that is not the expected record,
// "failed to parse the X API response: {}"; any other status (429 and 5xx included) through
// parse_api_error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/x/types.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::x::api {

template <class T>
using Result = std::expected<T, types::XError>;

inline constexpr std::string_view kUserFields =
    "id,name,username,profile_image_url,public_metrics,verified,created_at";
inline constexpr std::string_view kTweetFields = "id,text,created_at,public_metrics";
inline constexpr std::string_view kMaxResults = "10";

// The lead of every message about a failed API answer.
inline constexpr std::string_view kRequestFailed = "X API request failed";

// ---- Wire records (snake_case, as X sends them) ----

struct PublicMetricsData {
    std::optional<std::uint64_t> followers_count;
    std::optional<std::uint64_t> following_count;
    std::optional<std::uint64_t> tweet_count;
    std::optional<std::uint64_t> listed_count;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = PublicMetricsData;
        return support::json::record<M>(
            "PublicMetricsData", field("followers_count", &M::followers_count),
            field("following_count", &M::following_count), field("tweet_count", &M::tweet_count),
            field("listed_count", &M::listed_count));
    }
};

struct UserData {
    std::string id;
    std::string name;
    std::string username;
    std::optional<std::string> profile_image_url;
    std::optional<PublicMetricsData> public_metrics;
    std::optional<bool> verified;
    std::optional<std::string> created_at;

    static constexpr auto json_fields() {
        using support::json::field;
        using U = UserData;
        return support::json::record<U>(
            "UserData", field("id", &U::id), field("name", &U::name),
            field("username", &U::username), field("profile_image_url", &U::profile_image_url),
            field("public_metrics", &U::public_metrics), field("verified", &U::verified),
            field("created_at", &U::created_at));
    }
};

struct UsersMeResponse {
    UserData data;

    static constexpr auto json_fields() {
        return support::json::record<UsersMeResponse>(
            "UsersMeResponse", support::json::field("data", &UsersMeResponse::data));
    }
};

struct PostMetricsData {
    std::optional<std::uint64_t> retweet_count;
    std::optional<std::uint64_t> reply_count;
    std::optional<std::uint64_t> like_count;
    std::optional<std::uint64_t> quote_count;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = PostMetricsData;
        return support::json::record<M>(
            "PostMetricsData", field("retweet_count", &M::retweet_count),
            field("reply_count", &M::reply_count), field("like_count", &M::like_count),
            field("quote_count", &M::quote_count));
    }
};

struct TweetItem {
    std::string id;
    std::string text;
    std::optional<std::string> created_at;
    std::optional<PostMetricsData> public_metrics;

    static constexpr auto json_fields() {
        using support::json::field;
        using T = TweetItem;
        return support::json::record<T>("TweetItem", field("id", &T::id), field("text", &T::text),
                                        field("created_at", &T::created_at),
                                        field("public_metrics", &T::public_metrics));
    }
};

// `data` missing reads as no posts; null is unreadable.
struct UserTweetsResponse {
    std::vector<TweetItem> data;

    static constexpr auto json_fields() {
        return support::json::record<UserTweetsResponse>(
            "UserTweetsResponse",
            support::json::field("data", &UserTweetsResponse::data).or_empty());
    }
};

struct ErrorsArrayItem {
    std::optional<std::string> message;
    std::optional<std::string> title;
    std::optional<std::string> detail;

    static constexpr auto json_fields() {
        using support::json::field;
        using E = ErrorsArrayItem;
        return support::json::record<E>("ErrorsArrayItem", field("message", &E::message),
                                        field("title", &E::title), field("detail", &E::detail));
    }
};

struct ErrorsArrayBody {
    std::vector<ErrorsArrayItem> errors;

    static constexpr auto json_fields() {
        return support::json::record<ErrorsArrayBody>(
            "ErrorsArrayBody", support::json::field("errors", &ErrorsArrayBody::errors));
    }
};

struct ProblemDetails {
    std::optional<std::string> title;
    std::optional<std::string> detail;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = ProblemDetails;
        return support::json::record<P>("ProblemDetails", field("title", &P::title),
                                        field("detail", &P::detail));
    }
};

// ---- Mapping ----

types::XProfile profile_from(UserData data);
types::XPostSummary summary_from(TweetItem item);

// ---- Reading answers ----

// The status and whole body of an answer as the client gave it, or Network "failed to reach
// the X API: {}" (no answer) / "failed to read the X API response: {}" (body unreadable).
Result<std::pair<int, std::string>> read_body(
    std::expected<support::http::Response, support::http::HttpError> answer);

// The Network error of a failed answer: the texts of an errors array joined with "; ", else a
// problem body's detail or title, else the unrecognized-shape messages.
types::XError parse_api_error(int status, std::string_view body);

// A read answer as `Record`: 401/403 refused, 2xx parsed, anything else parse_api_error.
template <class Record>
Result<Record> read_answer(int status, std::string_view body);

// ---- Requests ----

Result<types::XProfile> fetch_profile(std::string_view access_token,
                                      const support::http::ClientFactory& http);

Result<std::vector<types::XPostSummary>> fetch_recent_posts(
    std::string_view access_token, std::string_view user_id,
    const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::x::api
