/*
 * Connects the page's commands to the flow and cache functions that do the work. The shared
 * command helpers resolve the data directory and run a lambda with it, while types::other shapes
 * the helpers' own failures into this connector's error.
 */
#include "connectors/youtube/commands.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/framework/json_file.hpp"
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
        app, &types::other, [](const std::filesystem::path& dir) {
            // Keeps only the details of the loaded cache. An empty cache has none, so before the
            // first sync the answer is an empty optional, not an error.
            return connectors::framework::json_file::mapped(
                cache::load(dir),
                [](types::YoutubeCache cache) { return std::move(cache.details); });
        });
}

Result<types::YoutubeChannelDetails> youtube_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http) {
    // The lambda borrows `http` by reference, so it must run before this call returns; it yields
    // the details the command answers with.
    return connectors::framework::command_support::begin_sign_in(
        app, oauth, store::kProvider, &types::other,
        [&](const std::filesystem::path& dir) { return flow::login_with_browser(dir, http); });
}

Result<types::YoutubeChannelDetails> youtube_sync(platform::AppContext& app,
                                                  const support::http::ClientFactory& http) {
    return connectors::framework::command_support::in_data_dir(
        app, &types::other, [&](const std::filesystem::path& dir) {
            // Renews the stored tokens first if needed, then reads the channel and rewrites the
            // cache.
            return flow::fetch_full_details_with_valid_token(dir, http);
        });
}

Result<types::YoutubeChannelDetails> youtube_try_restore(platform::AppContext& app,
                                                         const support::http::ClientFactory& http) {
    // Restoring is a full sync with network requests, not a read of the cached snapshot.
    return youtube_sync(app, http);
}

Result<void> youtube_refresh_token(const support::http::ClientFactory& http) {
    return flow::force_refresh(http);
}

Result<void> youtube_disconnect(platform::AppContext& app) {
    // The flow deletes the token set before the pairing and the caches; if that deletion fails,
    // the others are left in place.
    return connectors::framework::command_support::in_data_dir(
        app, &types::other,
        [&](const std::filesystem::path& dir) { return flow::disconnect(dir); });
}

}  // namespace brindlecove::connectors::youtube::commands
