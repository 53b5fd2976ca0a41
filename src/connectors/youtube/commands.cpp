#include "connectors/youtube/commands.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/youtube/cache.hpp"
#include "connectors/youtube/flow.hpp"
#include "connectors/youtube/store.hpp"

namespace brindlecove::connectors::youtube::commands {

using types::YoutubeError;
using types::YoutubeErrorKind;

Result<std::filesystem::path> cache_dir(const platform::AppContext& app) {
    return connectors::framework::command_support::cache_dir(app, &types::other);
}

Result<std::optional<types::YoutubeChannelDetails>> youtube_cached_snapshot(
    platform::AppContext& app) {
    return connectors::framework::command_support::from_cache(
        app, cache::kCacheFile, &types::other,
        [](const std::filesystem::path& dir) { return cache::load(dir).details; });
}

Result<types::YoutubeChannelDetails> youtube_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    auto slot = oauth.coordinator->try_begin(store::kProvider);
    if (!slot)
        return std::unexpected(
            YoutubeError{YoutubeErrorKind::Other, std::move(slot.error().message)});
    // The slot is released when the flow returns, whatever its outcome.
    return flow::login_with_browser(*dir, http);
}

Result<types::YoutubeChannelDetails> youtube_sync(platform::AppContext& app,
                                                  const support::http::ClientFactory& http) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return flow::fetch_full_details_with_valid_token(*dir, http);
}

Result<types::YoutubeChannelDetails> youtube_try_restore(platform::AppContext& app,
                                                         const support::http::ClientFactory& http) {
    return youtube_sync(app, http);
}

Result<void> youtube_refresh_token(const support::http::ClientFactory& http) {
    return flow::force_refresh(http);
}

Result<void> youtube_disconnect(platform::AppContext& app) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return flow::disconnect(*dir);
}

}  // namespace brindlecove::connectors::youtube::commands
