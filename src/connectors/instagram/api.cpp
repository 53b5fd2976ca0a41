/*
 * Turns Graph API answers into the connector's own records. The Page search, the profile read and
 * the media read all send through get, which parses a wire record and converts a failure of the
 * shared Graph layer, so callers see only InstagramError. The id the Page search finds is the one
 * the profile and media reads take as instagram_user_id. Nothing is kept between calls: token and
 * client factory come in with each one.
 */
#include "connectors/instagram/api.hpp"

#include "connectors/instagram/oauth.hpp"

namespace brindlecove::connectors::instagram::api {

namespace meta_graph = connectors::framework::meta_graph;

namespace {

// Graph answers the fields named here, so a name dropped from the list leaves its optional member
// unset without an error. ProfileResponse requires username, so dropping that one fails the whole
// read.
constexpr std::string_view kProfileFields =
    "id,username,name,biography,profile_picture_url,followers_count,follows_count,media_count,"
    "website";
// MediaItem requires media_type, permalink and timestamp, so these must stay in the list; the
// optional members would just read as unset.
constexpr std::string_view kMediaFields =
    "id,caption,media_type,media_url,thumbnail_url,permalink,timestamp,like_count,comments_count";

template <class T>
Result<T> get(const meta_graph::Request& request, std::string_view access_token,
              const support::http::ClientFactory& http) {
    auto record = meta_graph::get_record<T>(kGraphBase, request, access_token, http, kWording);
    if (!record)
        return std::unexpected(oauth::from_graph(std::move(record.error())));
    return std::move(*record);
}

}  // namespace

// The braces fill the record by position, so a member added or moved in InstagramProfile must be
// matched here. Neighbours of one type, such as the three counts, would swap without a compile
// error.
types::InstagramProfile to_profile(ProfileResponse&& profile) {
    return {std::move(profile.id),
            std::move(profile.username),
            std::move(profile.name),
            std::move(profile.biography),
            std::move(profile.profile_picture_url),
            profile.followers_count,
            profile.follows_count,
            profile.media_count,
            std::move(profile.website)};
}

// Filled by position too: like_count comes before comments_count, and exchanging them would still
// compile.
types::InstagramMediaSummary to_media_summary(MediaItem&& item) {
    return {std::move(item.id),
            std::move(item.caption),
            std::move(item.media_type),
            std::move(item.media_url),
            std::move(item.thumbnail_url),
            std::move(item.permalink),
            std::move(item.timestamp),
            item.like_count,
            item.comments_count};
}

Result<meta_graph::Answer> read_body(
    std::expected<support::http::Response, support::http::HttpError>&& sent) {
    auto answer = meta_graph::read_body(std::move(sent), kWording.api);
    if (!answer)
        return std::unexpected(oauth::from_graph(std::move(answer.error())));
    return std::move(*answer);
}

Result<std::optional<std::string>> find_linked_instagram_account_id(
    std::string_view access_token, std::string_view page_id,
    const support::http::ClientFactory& http) {
    // Kept unchanged as the base query from which the request for each later page is built.
    const support::http::Pairs first = {{"fields", "id,instagram_business_account"},
                                        {"limit", std::string(kPageSearchLimit)}};
    meta_graph::Request request{.segments = {"me", "accounts"}, .query = first};
    // With 100 Pages a request, 20 requests cover at most 2,000 Pages; a Page beyond that counts
    // as not found, not as a failure.
    for (std::size_t sent = 0; sent < kPageSearchBudget; ++sent) {
        auto answer = get<AccountsListResponse>(request, access_token, http);
        if (!answer)
            return std::unexpected(std::move(answer.error()));
        // Bound as non-const so the matching Page's account id can be moved out of the answer.
        for (auto& page : answer->data) {
            if (page.id != page_id)
                continue;
            if (page.instagram_business_account)
                return std::optional<std::string>(std::move(page.instagram_business_account->id));
            break;
        }
        auto cursor = meta_graph::next_cursor(std::move(answer->paging));
        if (!cursor)
            break;
        // Starting again from the base query keeps a single cursor in the request. Appending alone
        // would make the third request carry two `after` values, the used one and the new one.
        request.query = first;
        request.query.emplace_back("after", std::move(*cursor));
    }
    return std::optional<std::string>{};
}

Result<types::InstagramProfile> fetch_instagram_profile(std::string_view access_token,
                                                        std::string_view instagram_user_id,
                                                        const support::http::ClientFactory& http) {
    auto profile = get<ProfileResponse>({.segments = {std::string(instagram_user_id)},
                                         .query = {{"fields", std::string(kProfileFields)}}},
                                        access_token, http);
    if (!profile)
        return std::unexpected(std::move(profile.error()));
    return to_profile(std::move(*profile));
}

Result<std::vector<types::InstagramMediaSummary>> fetch_recent_media(
    std::string_view access_token, std::string_view instagram_user_id,
    const support::http::ClientFactory& http) {
    auto media = get<MediaListResponse>(
        {.segments = {std::string(instagram_user_id), "media"},
         .query = {{"fields", std::string(kMediaFields)}, {"limit", std::string(kMediaLimit)}}},
        access_token, http);
    if (!media)
        return std::unexpected(std::move(media.error()));
    std::vector<types::InstagramMediaSummary> summaries;
    summaries.reserve(media->data.size());
    for (auto& item : media->data)
        summaries.push_back(to_media_summary(std::move(item)));
    return summaries;
}

}  // namespace brindlecove::connectors::instagram::api
