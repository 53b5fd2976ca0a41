/*
 * Answers Creator Analytics from the extras cache while the entry is fresh, and otherwise fetches
 * it and stores it back. A call notes the sign-in generation, obtains an access token, tries the
 * cache, confirms that the account has a channel and then runs `assemble`, which requests its
 * reports in sequence. The unavailable form travels the same path as a full result, so it is
 * cached too. The generation noted first guards the write at the end.
 */
#include "connectors/youtube/analytics.hpp"

#include <cstdint>
#include <utility>

#include "connectors/youtube/analytics_api.hpp"
#include "connectors/youtube/api.hpp"
#include "connectors/youtube/cache.hpp"
#include "connectors/youtube/extras_cache.hpp"
#include "connectors/youtube/flow.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::youtube::flow {

using types::YoutubeChannelKind;
using types::YoutubeCreatorAnalytics;
using types::YoutubeError;
using types::YoutubeErrorKind;

namespace {

using Assembled = std::expected<YoutubeCreatorAnalytics, YoutubeError>;

// The seven reports, or the first report's failure.
Assembled assemble(const std::string& token, const std::pair<std::string, std::string>& recent,
                   const std::pair<std::string, std::string>& year,
                   const support::http::ClientFactory& http, const support::Clock& clock) {
    namespace reports = analytics_api;
    const auto& [start, end] = recent;
    YoutubeCreatorAnalytics out;
    // Each report is sent only after the previous one succeeded, so the first failure ends the
    // call with no partial result. Only the monthly trend uses `year`; the others use `recent`.
    auto totals = reports::fetch_totals(token, start, end, http);
    if (!totals)
        return std::unexpected(std::move(totals.error()));
    auto daily = reports::fetch_trend(token, "day", start, end, http);
    if (!daily)
        return std::unexpected(std::move(daily.error()));
    auto monthly = reports::fetch_trend(token, "month", year.first, year.second, http);
    if (!monthly)
        return std::unexpected(std::move(monthly.error()));
    auto videos = reports::fetch_top_videos(token, start, end, http);
    if (!videos)
        return std::unexpected(std::move(videos.error()));
    auto countries = reports::fetch_countries(token, start, end, http);
    if (!countries)
        return std::unexpected(std::move(countries.error()));
    auto devices = reports::fetch_device_types(token, start, end, http);
    if (!devices)
        return std::unexpected(std::move(devices.error()));
    auto sources = reports::fetch_traffic_sources(token, start, end, http);
    if (!sources)
        return std::unexpected(std::move(sources.error()));

    // The monthly trend is left out of this test: views from three months ago do not count as
    // activity here. Zero total views with daily rows present still gives an available result.
    if (totals->views == 0 && videos->empty() && daily->empty()) {
        return YoutubeCreatorAnalytics::unavailable(
            start, end, std::string(messages::kAnalyticsNoActivity), now_unix(clock));
    }
    out.available = true;
    out.range_start = start;
    out.range_end = end;
    out.totals = *totals;
    out.daily_trend = std::move(*daily);
    out.monthly_trend = std::move(*monthly);
    out.top_videos = std::move(*videos);
    out.countries = std::move(*countries);
    out.device_types = std::move(*devices);
    out.traffic_sources = std::move(*sources);
    out.cached_at_unix = now_unix(clock);
    return out;
}

}  // namespace

std::expected<YoutubeCreatorAnalytics, YoutubeError> get_creator_analytics(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock) {
    // Must be read before the token and the cache, so that a sign-in or disconnect at any later
    // point in this call is noticed when saving.
    const std::uint64_t started = sign_in_generation().current();
    auto token = ensure_valid_access_token(http);
    if (!token)
        return std::unexpected(std::move(token.error()));

    // No servable extras reads as an empty cache, which leads to a fresh fetch.
    const types::YoutubeExtrasCache extras =
        servable_extras(started, data_dir).value_or(types::YoutubeExtrasCache{});
    if (const auto& cached = extras.creator_analytics) {
        // Cached at 1000, a result is served at 4599 (age 3599) and fetched anew at 4600. A
        // timestamp ahead of the clock gives a negative age and is served as well.
        const std::int64_t age =
            support::time::saturating_sub(now_unix(clock), cached->cached_at_unix);
        if (age < kAnalyticsLifetimeSecs)
            return *cached;
    }

    const auto recent = analytics_api::recent_date_range(28, clock);
    Assembled result;
    const auto channel_cache = cache::load(data_dir);
    if (!channel_cache)
        return std::unexpected(types::other(channel_cache.error()));
    bool have_channel = channel_cache->details.has_value();
    if (!have_channel) {
        // Without cached channel details, one request settles whether a channel exists; the
        // snippet itself is not used.
        auto channel = api::fetch_channel_snippet(*token, std::nullopt, http);
        if (channel) {
            have_channel = true;
        } else if (channel.error().kind == YoutubeChannelKind::NoChannel) {
            // Having no channel is an answer rather than a failure, so control goes on to the save
            // below.
            result = YoutubeCreatorAnalytics::unavailable(
                recent.first, recent.second, std::string(messages::kAnalyticsNoChannel),
                now_unix(clock));
        } else {
            return std::unexpected(std::move(channel.error()));
        }
    }
    if (have_channel) {
        result =
            assemble(*token, recent, analytics_api::recent_date_range(365, clock), http, clock);
        // Returning before the save leaves an earlier cached entry untouched.
        if (!result)
            return result;
    }

    // The file is read again under its lock, so a list page saved meanwhile stays; a disconnect
    // or a sign-in meanwhile has moved the generation on, and nothing is saved.
    auto saved = write_in_generation(started, [&]() -> Result<void> {
        auto updated = cache::update_extras(data_dir, [&](types::YoutubeExtrasCache& current) {
            current.creator_analytics = *result;
        });
        if (!updated)
            return std::unexpected(
                YoutubeError{YoutubeErrorKind::Other, std::move(updated.error())});
        return {};
    });
    // A failed save fails the whole call, even though the figures were obtained.
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    return result;
}

}  // namespace brindlecove::connectors::youtube::flow
