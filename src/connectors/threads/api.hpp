#pragma once

// The Threads API reader: the signed-in account's profile and its most recent threads (one
// page of 25), read from the Graph host's version v1.0 with the access token as a Bearer token
// and turned into the page records. Holds no state and stores nothing.
//
// Failures: no answer, Network "failed to reach the Threads API: {}"; an unreadable body,
// Network "failed to read the Threads API response: {}"; 401 or 403, AuthorizationRequired
// "Threads access was denied. Please reconnect." whatever the body; any other failed status
// through oauth::parse_threads_error; a 2xx body that is not the expected record, Network
// "failed to parse the Threads API response: {}".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/framework/meta_graph/graph.hpp"
#include "connectors/threads/types.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::threads::api {

template <class T>
using Result = std::expected<T, types::ThreadsError>;

inline constexpr connectors::framework::meta_graph::Wording kWording{
    .api = "the Threads API",
    .access_denied = types::messages::kAccessDenied,
    .token_rejected = types::messages::kTokenRejected,
    .request_failed = "Threads API request failed",
};

inline constexpr std::string_view kProfileFields =
    "id,username,name,threads_profile_picture_url,threads_biography";
inline constexpr std::string_view kThreadsFields =
    "id,media_type,text,media_url,thumbnail_url,permalink,timestamp,is_quote_post";
inline constexpr std::string_view kPageSize = "25";

// ---- Wire records (snake_case, as Threads sends them) ----

struct ProfileResponse {
    std::string id;
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> threads_profile_picture_url;
    std::optional<std::string> threads_biography;

    static constexpr auto json_fields() {
        using support::json::field;
        using P = ProfileResponse;
        return support::json::record<P>(
            "ProfileResponse", field("id", &P::id), field("username", &P::username),
            field("name", &P::name),
            field("threads_profile_picture_url", &P::threads_profile_picture_url),
            field("threads_biography", &P::threads_biography));
    }
};

struct MediaItem {
    std::string id;
    std::string media_type;
    std::optional<std::string> text;
    std::optional<std::string> media_url;
    std::optional<std::string> thumbnail_url;
    std::string permalink;
    std::string timestamp;
    std::optional<bool> is_quote_post;

    static constexpr auto json_fields() {
        using support::json::field;
        using M = MediaItem;
        return support::json::record<M>(
            "MediaItem", field("id", &M::id), field("media_type", &M::media_type),
            field("text", &M::text), field("media_url", &M::media_url),
            field("thumbnail_url", &M::thumbnail_url), field("permalink", &M::permalink),
            field("timestamp", &M::timestamp), field("is_quote_post", &M::is_quote_post));
    }
};

// `data` missing reads as no threads; null is unreadable. Paging is ignored.
struct MediaListResponse {
    std::vector<MediaItem> data;

    static constexpr auto json_fields() {
        return support::json::record<MediaListResponse>(
            "MediaListResponse", support::json::field("data", &MediaListResponse::data).or_empty());
    }
};

types::ThreadsProfile profile_from(ProfileResponse response);
types::ThreadsMediaSummary summary_from(MediaItem item);

// GET /v1.0/me?fields=…
Result<types::ThreadsProfile> fetch_profile(std::string_view access_token,
                                            const support::http::ClientFactory& http);

// GET /v1.0/me/threads?fields=…&limit=25: the threads in Threads' order, possibly none.
Result<std::vector<types::ThreadsMediaSummary>> fetch_recent_threads(
    std::string_view access_token, const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::threads::api
