#pragma once

// The extras cache, youtube_extras_cache.json in the application data directory: the first
// page of each of the four paged lists with the time it was fetched, and the last Creator
// Analytics result. A missing, unreadable or unparsable file reads as the empty record.
//
// Every writer changes one member only, so writes go through `update_extras`: under one
// process-wide lock the file is read again, the member replaced and the whole file replaced
// atomically. Two members saved at the same time therefore both stay, and a reader sees
// either the old or the new file, never a torn one. Network work stays outside the lock.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "connectors/youtube/analytics_types.hpp"
#include "connectors/youtube/list_types.hpp"
#include "connectors/youtube/types.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::youtube::types {

struct YoutubeExtrasCache {
    std::optional<YoutubeCachedPage<YoutubeSubscription>> subscriptions_first_page;
    std::optional<YoutubeCachedPage<YoutubePlaylist>> playlists_first_page;
    std::optional<YoutubeCachedPage<YoutubeLikedVideo>> liked_videos_first_page;
    std::optional<YoutubeCachedPage<YoutubeActivityItem>> subscription_activity_first_page;
    std::optional<YoutubeCreatorAnalytics> creator_analytics;

    bool operator==(const YoutubeExtrasCache&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using C = YoutubeExtrasCache;
        return support::json::record<C>(
            "YoutubeExtrasCache", field("subscriptions_first_page", &C::subscriptions_first_page),
            field("playlists_first_page", &C::playlists_first_page),
            field("liked_videos_first_page", &C::liked_videos_first_page),
            field("subscription_activity_first_page", &C::subscription_activity_first_page),
            field("creator_analytics", &C::creator_analytics));
    }
};

}  // namespace brindlecove::connectors::youtube::types

namespace brindlecove::connectors::youtube::cache {

// The record in the file; the empty record when it is missing or unparsable; a refused file's
// refusal message (json_file::read_text).
std::expected<types::YoutubeExtrasCache, std::string> load_extras(
    const std::filesystem::path& data_dir);

// Replaces the file with `extras`. Failures: "failed to create cache directory: {}",
// "failed to write extras cache file: {}".
std::expected<void, std::string> save_extras(const std::filesystem::path& data_dir,
                                             const types::YoutubeExtrasCache& extras);

// Reads the file, lets `change` replace the caller's member and writes the file back, all under
// the extras cache's lock. Failures as `save_extras`, and `load_extras`'s refusal (nothing is
// written then).
std::expected<void, std::string> update_extras(
    const std::filesystem::path& data_dir,
    const std::function<void(types::YoutubeExtrasCache&)>& change);

}  // namespace brindlecove::connectors::youtube::cache
