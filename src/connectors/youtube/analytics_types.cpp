/*
 * Builds the record shown when no figures can be had, and hooks the analytics record into
 * nlohmann's conversion to ordered JSON.
 */
#include "connectors/youtube/analytics_types.hpp"

namespace brindlecove::connectors::youtube::types {

YoutubeCreatorAnalytics YoutubeCreatorAnalytics::unavailable(std::string range_start,
                                                             std::string range_end,
                                                             std::string reason,
                                                             std::int64_t now_unix) {
    // Everything not assigned below keeps its member default, so the figures stay zero and the
    // lists empty.
    YoutubeCreatorAnalytics out;
    out.available = false;
    out.unavailable_reason = std::move(reason);
    out.range_start = std::move(range_start);
    out.range_end = std::move(range_end);
    out.cached_at_unix = now_unix;
    return out;
}

void to_json(nlohmann::ordered_json& out, const YoutubeCreatorAnalytics& analytics) {
    out = support::json::to_json(analytics);
}

}  // namespace brindlecove::connectors::youtube::types
