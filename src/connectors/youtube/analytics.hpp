#pragma once

// Creator Analytics: the channel's figures over the last 28 days and its monthly trend over
// the last 365, read from seven YouTube Analytics reports one after another and kept for an
// hour in the extras cache. A channel without reportable activity, or a Google account without
// a channel, is answered (and cached) as the unavailable form, not as a failure. Nothing is
// served from the cache while a sign-in's first read is still due (flow::servable_extras).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "connectors/youtube/analytics_types.hpp"
#include "connectors/youtube/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::youtube::flow {

// How long a cached result is served: an age of at most 3599 seconds.
inline constexpr std::int64_t kAnalyticsLifetimeSecs = 3600;

namespace messages {
inline constexpr std::string_view kAnalyticsNoChannel =
    "This Google account doesn't have a YouTube channel yet.";
inline constexpr std::string_view kAnalyticsNoActivity =
    "No analytics available yet, this channel has no reportable activity.";
}  // namespace messages

std::expected<types::YoutubeCreatorAnalytics, types::YoutubeError> get_creator_analytics(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::youtube::flow
