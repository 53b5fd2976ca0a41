#pragma once

// The YouTube connector's commands for the four paged lists, Creator Analytics and the upload
// of the YouTube tokens to the cloud. Each resolves what its body needs and hands the body's
// record or error on unchanged.

#include <expected>
#include <optional>
#include <string>

#include "connectors/youtube/analytics_types.hpp"
#include "connectors/youtube/cloud_sync.hpp"
#include "connectors/youtube/list_types.hpp"
#include "connectors/youtube/types.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::youtube::commands {

template <class T>
using PageAnswer = std::expected<types::YoutubePage<T>, types::YoutubeError>;

PageAnswer<types::YoutubePlaylist> youtube_get_playlists(
    platform::AppContext& app, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http);
PageAnswer<types::YoutubeLikedVideo> youtube_get_liked_videos(
    platform::AppContext& app, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http);
PageAnswer<types::YoutubeSubscription> youtube_get_subscriptions(
    platform::AppContext& app, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http);
PageAnswer<types::YoutubeActivityItem> youtube_get_subscription_activity(
    platform::AppContext& app, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http);

std::expected<types::YoutubeCreatorAnalytics, types::YoutubeError> youtube_get_creator_analytics(
    platform::AppContext& app, const support::http::ClientFactory& http);

// The address is checked against the configured cloud origin before anything is read or sent;
// a refused address answers Other with the check's message.
std::expected<cloud_sync::ReconnectSyncOutcome, cloud_sync::CloudSyncError>
youtube_reconnect_sync_to_cloud(const std::string& cloud_api_url, const std::string& session_token,
                                const std::string& workspace_id,
                                const std::string& platform_identity_id,
                                const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::youtube::commands
