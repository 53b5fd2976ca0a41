#pragma once

// The four paged YouTube lists as the commands serve them. Each call first obtains a usable
// access token (renewed when expired; NotConnected when nothing is stored), then:
// - with a page token (any text, the empty one included): one request for that page, never
//   cached;
// - without one: the list's first page from the extras cache when it arrived less than 600
//   seconds ago (or is stamped in the future) and the cache may be served (flow::servable_extras:
//   not while a sign-in's first read is still due), else one request whose page replaces the
//   cached one. A failed write of the cache answers Other with the writer's message.
// The list operations never delete the stored sign-in.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "connectors/youtube/list_types.hpp"
#include "connectors/youtube/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::youtube::flow {

// How long a cached first page is served.
inline constexpr std::int64_t kFirstPageLifetimeSecs = 600;

template <class T>
using PageResult = std::expected<types::YoutubePage<T>, types::YoutubeError>;

PageResult<types::YoutubePlaylist> get_playlists(
    const std::filesystem::path& data_dir, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

PageResult<types::YoutubeLikedVideo> get_liked_videos(
    const std::filesystem::path& data_dir, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

PageResult<types::YoutubeSubscription> get_subscriptions(
    const std::filesystem::path& data_dir, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

PageResult<types::YoutubeActivityItem> get_subscription_activity(
    const std::filesystem::path& data_dir, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::youtube::flow
