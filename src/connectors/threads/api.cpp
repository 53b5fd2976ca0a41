/*
 * Fetches the Threads profile and recent threads and reshapes them into the page's records. Both
 * fetches follow one path: get_record requests and parses a wire record, a failure is translated
 * by oauth::from_graph, and a success is moved field by field through profile_from or
 * summary_from.
 */
#include "connectors/threads/api.hpp"

#include <utility>

#include "connectors/threads/endpoints.hpp"
#include "connectors/threads/oauth.hpp"

namespace brindlecove::connectors::threads::api {

namespace meta_graph = connectors::framework::meta_graph;

// Takes the response by value so that its strings can be moved out; only the id changes its name
// on the way.
types::ThreadsProfile profile_from(ProfileResponse response) {
    return {.threads_user_id = std::move(response.id),
            .username = std::move(response.username),
            .name = std::move(response.name),
            .threads_profile_picture_url = std::move(response.threads_profile_picture_url),
            .threads_biography = std::move(response.threads_biography)};
}

types::ThreadsMediaSummary summary_from(MediaItem item) {
    return {.media_id = std::move(item.id),
            .media_type = std::move(item.media_type),
            .text = std::move(item.text),
            .media_url = std::move(item.media_url),
            .thumbnail_url = std::move(item.thumbnail_url),
            .permalink = std::move(item.permalink),
            .timestamp = std::move(item.timestamp),
            .is_quote_post = item.is_quote_post};
}

Result<types::ThreadsProfile> fetch_profile(std::string_view access_token,
                                            const support::http::ClientFactory& http) {
    // The template argument selects the record to parse, while kProfileFields selects what is
    // requested. A field added to ProfileResponse has to be added to that list as well.
    auto read = meta_graph::get_record<ProfileResponse>(
        endpoints::kApiBase,
        {.segments = {"me"}, .query = {{"fields", std::string(kProfileFields)}}}, access_token,
        http, kWording);
    if (!read)
        return std::unexpected(oauth::from_graph(std::move(read.error())));
    return profile_from(std::move(*read));
}

Result<std::vector<types::ThreadsMediaSummary>> fetch_recent_threads(
    std::string_view access_token, const support::http::ClientFactory& http) {
    auto read = meta_graph::get_record<MediaListResponse>(
        endpoints::kApiBase,
        {.segments = {"me", "threads"},
         .query = {{"fields", std::string(kThreadsFields)}, {"limit", std::string(kPageSize)}}},
        access_token, http, kWording);
    if (!read)
        return std::unexpected(oauth::from_graph(std::move(read.error())));
    // An empty `data` is a success with an empty list, not an error.
    std::vector<types::ThreadsMediaSummary> threads;
    threads.reserve(read->data.size());
    // Iterates by non-const reference because each item is moved from; `read` is not used again
    // afterwards.
    for (auto& item : read->data)
        threads.push_back(summary_from(std::move(item)));
    return threads;
}

}  // namespace brindlecove::connectors::threads::api
