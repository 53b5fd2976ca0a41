/*
 * Turns the channel calls into HTTP requests and their answers into small result structs. Each
 * fetch describes its request as a DataApiRequest and hands it to get_answer, which runs get for
 * the body and then parse_answer for the typed record; the fetch then moves or converts what it
 * needs out of that record. Errors travel up unchanged at each step. An absent value is kept apart
 * from an error and arises only from a 304 that the request allowed, so just the two fetches that
 * send an ETag have to handle it.
 */
#include "connectors/youtube/api.hpp"

#include <fmt/format.h>

#include "connectors/framework/provider_http.hpp"
#include "connectors/youtube/endpoints.hpp"

namespace brindlecove::connectors::youtube::api {

namespace http = support::http;
using types::YoutubeChannelKind;
using types::YoutubeError;
using types::YoutubeErrorKind;

// Returns none rather than 0 for text it cannot read, so an unknown count never looks like a real
// zero: "+42" gives 42 and "0" gives 0, while "", "+", "-1" and "1,000" give none.
std::optional<std::uint64_t> parse_count(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161 a digit 5 passes, because (UINT64_MAX - 5) / 10 is that same number,
        // and gives 18446744073709551615; a digit 6 lowers the limit by one and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

Result<std::optional<std::string>> get(std::string_view access_token, const DataApiRequest& request,
                                       const http::ClientFactory& factory) {
    auto client = factory.client();
    if (!client) {
        return std::unexpected(YoutubeError{
            YoutubeErrorKind::Network,
            fmt::format("failed to reach the YouTube Data API: {}", client.error().message)});
    }
    // This local hides the function of the same name for the rest of the body.
    http::Request get;
    get.url = fmt::format("{}{}", endpoints::kDataApiOrigin, request.path);
    get.query = request.query;
    get.bearer = std::string(access_token);
    // The header depends on the ETag alone, not on not_modified_allowed. A request that sets one
    // without the other would see its 304 reported as a failure.
    if (request.etag)
        get.headers.emplace_back("If-None-Match", *request.etag);

    auto response = client->send(get);
    // With no answer at all there is no status to judge by, so this ends here. Other failures go
    // on, because they may still carry a head with a status.
    if (!response && response.error().no_answer()) {
        return std::unexpected(YoutubeError{
            YoutubeErrorKind::Network,
            fmt::format("failed to reach the YouTube Data API: {}", response.error().message)});
    }
    // The status decides before the body is looked at (an unreadable body still has one).
    const int status = response                ? response->status
                       : response.error().head ? response.error().head->status
                                               : 0;
    // Comes before the range check below, which would otherwise turn the 304 into an error.
    if (status == 304 && request.not_modified_allowed)
        return std::optional<std::string>{};
    if (connectors::framework::provider_http::is_access_denied(status)) {
        return std::unexpected(YoutubeError{YoutubeErrorKind::AuthorizationRequired,
                                            std::string(types::messages::kAccessDenied)});
    }
    // Past this point the response itself is used, so a failed one must leave here. A 401 or 403
    // with an unreadable body has already been reported as a denial, while a 429 with an
    // unreadable body ends here as Network, since its message is built from the response.
    if (!response) {
        return std::unexpected(
            YoutubeError{YoutubeErrorKind::Network,
                         fmt::format("failed to read the YouTube Data API response: {}",
                                     response.error().message)});
    }
    if (status == 429) {
        return std::unexpected(
            YoutubeError{YoutubeErrorKind::RateLimited,
                         connectors::framework::provider_http::rate_limited_message(*response)});
    }
    // Catches what the earlier tests left over, including a 304 that the request did not allow.
    if (status < 200 || status > 299) {
        return std::unexpected(YoutubeError{
            YoutubeErrorKind::Network, fmt::format("YouTube Data API request failed with status {}",
                                                   http::status_text(status))});
    }
    return std::optional<std::string>(std::move(response->body));
}

namespace {

// The request's answer read as `Response`; none when a conditional request was answered 304.
template <class Response>
Result<std::optional<Response>> get_answer(std::string_view access_token,
                                           const DataApiRequest& request,
                                           const http::ClientFactory& factory) {
    // Two layers come back: the outer one holds an error, the inner one says whether there is a
    // body. Both are tested before the double dereference below.
    auto body = get(access_token, request, factory);
    if (!body)
        return std::unexpected(std::move(body.error()));
    if (!*body)
        return std::optional<Response>{};
    auto answer = parse_answer<Response>(**body);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return std::optional<Response>(std::move(*answer));
}

}  // namespace

Result<std::optional<ChannelSnippetData>> fetch_channel_snippet(
    std::string_view access_token, const std::optional<std::string>& etag,
    const http::ClientFactory& factory) {
    // Asks for both parts in one call because the uploads playlist id sits in contentDetails,
    // while the title and the rest are in snippet.
    auto answer = get_answer<ChannelSnippetListResponse>(
        access_token,
        {.path = "/youtube/v3/channels",
         .query = {{"part", "snippet,contentDetails"}, {"mine", "true"}},
         .etag = etag,
         .not_modified_allowed = true},
        factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // Absent means the ETag still matches, so the caller's earlier copy stays valid.
    if (!*answer)
        return std::optional<ChannelSnippetData>{};
    auto& list = **answer;
    // front() below needs at least one item, so an empty list has to return first.
    if (list.items.empty()) {
        return std::unexpected(
            YoutubeError{YoutubeChannelKind::NoChannel, std::string(types::messages::kNoChannel)});
    }
    // A reference into the answer, which is local, so its strings can be moved out instead of
    // copied.
    ChannelSnippetItem& item = list.items.front();
    ChannelSnippetData data;
    data.channel_id = std::move(item.id);
    data.title = std::move(item.snippet.title);
    data.description = item.snippet.description.value_or("");
    data.custom_url = std::move(item.snippet.custom_url);
    data.published_at = std::move(item.snippet.published_at);
    data.thumbnail_url = best_thumbnail_url(item.snippet.thumbnails);
    // Both levels are optional; if either is missing, the playlist id stays absent and the channel
    // is still returned.
    if (item.content_details && item.content_details->related_playlists)
        data.uploads_playlist_id = std::move(item.content_details->related_playlists->uploads);
    data.etag = std::move(list.etag);
    return std::optional<ChannelSnippetData>(std::move(data));
}

Result<ChannelStatisticsData> fetch_channel_statistics(std::string_view access_token,
                                                       const http::ClientFactory& factory) {
    auto answer = get_answer<ChannelStatsListResponse>(
        access_token,
        {.path = "/youtube/v3/channels", .query = {{"part", "statistics"}, {"mine", "true"}}},
        factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // Dereferenced without testing for absence: this request leaves not_modified_allowed false, so
    // get never answers it with an empty optional. Allowing 304 here would need a check first.
    auto& list = **answer;
    ChannelStatisticsData data;
    // An account without a channel is not an error here; the three counts just stay absent.
    if (!list.items.empty()) {
        const ChannelStatistics& stats = list.items.front().statistics;
        data.subscriber_count = parse_count(stats.subscriber_count);
        data.video_count = parse_count(stats.video_count);
        data.view_count = parse_count(stats.view_count);
    }
    return data;
}

Result<std::optional<RecentUploads>> fetch_recent_uploads(std::string_view access_token,
                                                          std::string_view uploads_playlist_id,
                                                          const std::optional<std::string>& etag,
                                                          const http::ClientFactory& factory) {
    // Reads a single page of at most ten items and follows no further pages.
    auto answer = get_answer<PlaylistItemsListResponse>(
        access_token,
        {.path = "/youtube/v3/playlistItems",
         .query = {{"part", "snippet,contentDetails"},
                   {"playlistId", std::string(uploads_playlist_id)},
                   {"maxResults", "10"}},
         .etag = etag,
         .not_modified_allowed = true},
        factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    if (!*answer)
        return std::optional<RecentUploads>{};
    auto& list = **answer;
    RecentUploads uploads;
    uploads.etag = std::move(list.etag);
    for (PlaylistItem& item : list.items) {
        // An item without a video id could be neither linked nor matched to statistics, so it is
        // dropped. The result can therefore hold fewer videos than the page had items.
        if (!item.content_details || !item.content_details->video_id)
            continue;
        types::YoutubeVideoSummary video;
        video.video_id = std::move(*item.content_details->video_id);
        video.title = std::move(item.snippet.title);
        video.thumbnail_url = best_thumbnail_url(item.snippet.thumbnails);
        // The video's own date wins over the playlist item's; with neither, the text is empty
        // rather than absent.
        if (item.content_details->video_published_at)
            video.published_at = std::move(*item.content_details->video_published_at);
        else
            video.published_at = item.snippet.published_at.value_or("");
        uploads.videos.push_back(std::move(video));
    }
    return std::optional<RecentUploads>(std::move(uploads));
}

Result<std::map<std::string, VideoStatisticsData>> fetch_video_statistics(
    std::string_view access_token, const std::vector<std::string>& video_ids,
    const http::ClientFactory& factory) {
    std::map<std::string, VideoStatisticsData> out;
    // Nothing to ask about, so no request is sent and the empty map counts as success.
    if (video_ids.empty())
        return out;
    std::string ids;
    // Joins the ids as "a,b,c" for one request; a long list is not split.
    for (const std::string& id : video_ids) {
        if (!ids.empty())
            ids += ',';
        ids += id;
    }
    auto answer = get_answer<VideosListResponse>(
        access_token,
        {.path = "/youtube/v3/videos", .query = {{"part", "statistics"}, {"id", ids}}}, factory);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto& list = **answer;
    for (const VideoItem& item : list.items) {
        // Keyed by the id in the answer, so a requested video that the answer leaves out has no
        // entry and lookups must allow for that. The three values are set by position and share
        // one type, so swapping them would still compile.
        out.insert_or_assign(item.id,
                             VideoStatisticsData{parse_count(item.statistics.view_count),
                                                 parse_count(item.statistics.like_count),
                                                 parse_count(item.statistics.comment_count)});
    }
    return out;
}

}  // namespace brindlecove::connectors::youtube::api
