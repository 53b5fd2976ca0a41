/*
 * Runs the page's YouTube list, analytics and token upload requests by preparing their input and
 * handing them to the flow and cloud_sync functions. The list and analytics commands pass a lambda
 * to one shared helper, which resolves the cache directory first and calls the flow only when that
 * succeeds. The upload needs no directory; its gate is the address check instead. No state is kept
 * here between calls.
 */
#include "connectors/youtube/list_commands.hpp"

#include "connectors/youtube/analytics.hpp"
#include "connectors/youtube/commands.hpp"
#include "connectors/youtube/lists.hpp"
#include "runtime/input_guard.hpp"

namespace brindlecove::connectors::youtube::commands {

namespace {

// The return type is whatever `body` returns, so one helper serves every page type and the
// analytics record. `body` runs before this returns, which is why the callers' lambdas can capture
// their arguments by reference.
template <class Body>
auto with_data_dir(platform::AppContext& app, Body body)
    -> decltype(body(std::filesystem::path{})) {
    auto dir = cache_dir(app);
    // Without a directory `body` never runs, so no token is read and no request is made; the
    // directory's error becomes the command's answer.
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return body(*dir);
}

}  // namespace

PageAnswer<types::YoutubePlaylist> youtube_get_playlists(
    platform::AppContext& app, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http) {
    // A page token, when present, goes through untouched; the flow decides from it whether the
    // cache applies.
    return with_data_dir(app, [&](const std::filesystem::path& dir) {
        return flow::get_playlists(dir, page_token, http);
    });
}

PageAnswer<types::YoutubeLikedVideo> youtube_get_liked_videos(
    platform::AppContext& app, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http) {
    return with_data_dir(app, [&](const std::filesystem::path& dir) {
        return flow::get_liked_videos(dir, page_token, http);
    });
}

PageAnswer<types::YoutubeSubscription> youtube_get_subscriptions(
    platform::AppContext& app, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http) {
    return with_data_dir(app, [&](const std::filesystem::path& dir) {
        return flow::get_subscriptions(dir, page_token, http);
    });
}

PageAnswer<types::YoutubeActivityItem> youtube_get_subscription_activity(
    platform::AppContext& app, const std::optional<std::string>& page_token,
    const support::http::ClientFactory& http) {
    return with_data_dir(app, [&](const std::filesystem::path& dir) {
        return flow::get_subscription_activity(dir, page_token, http);
    });
}

std::expected<types::YoutubeCreatorAnalytics, types::YoutubeError> youtube_get_creator_analytics(
    platform::AppContext& app, const support::http::ClientFactory& http) {
    return with_data_dir(app, [&](const std::filesystem::path& dir) {
        return flow::get_creator_analytics(dir, http);
    });
}

std::expected<cloud_sync::ReconnectSyncOutcome, cloud_sync::CloudSyncError>
youtube_reconnect_sync_to_cloud(const std::string& cloud_api_url, const std::string& session_token,
                                const std::string& workspace_id,
                                const std::string& platform_identity_id,
                                const support::http::ClientFactory& http) {
    auto base = runtime::input_guard::checked_api_url(cloud_api_url);
    // The check reports a plain message, so it is wrapped here in the error type the upload also
    // answers with.
    if (!base) {
        return std::unexpected(cloud_sync::CloudSyncError{cloud_sync::CloudSyncErrorKind::Other,
                                                          std::move(base.error())});
    }
    // The upload gets the address the check returned, not the caller's string, so what was checked
    // is what is used.
    return cloud_sync::upload_and_verify_blocking(*base, session_token, workspace_id,
                                                  platform_identity_id, http);
}

}  // namespace brindlecove::connectors::youtube::commands
