#pragma once

// The YouTube connector's commands for the page: sign-in, sync, restore, renewal, disconnect
// and the cached snapshot. Each resolves what its body needs and hands the body's record or
// error on unchanged.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "connectors/framework/state.hpp"
#include "connectors/youtube/types.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::youtube::commands {

template <class T>
using Result = std::expected<T, types::YoutubeError>;

// The application data directory, or Other "failed to resolve the app data directory: {}".
Result<std::filesystem::path> cache_dir(const platform::AppContext& app);

// The last synced snapshot from youtube_cache.json, or null. Reads one file only.
Result<std::optional<types::YoutubeChannelDetails>> youtube_cached_snapshot(
    platform::AppContext& app);

Result<types::YoutubeChannelDetails> youtube_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http);
Result<types::YoutubeChannelDetails> youtube_sync(platform::AppContext& app,
                                                  const support::http::ClientFactory& http);
Result<types::YoutubeChannelDetails> youtube_try_restore(platform::AppContext& app,
                                                         const support::http::ClientFactory& http);
Result<void> youtube_refresh_token(const support::http::ClientFactory& http);
Result<void> youtube_disconnect(platform::AppContext& app);

}  // namespace brindlecove::connectors::youtube::commands
