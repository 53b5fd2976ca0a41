#pragma once

// The Spotify connector's commands for the page: sign-in, sync, restore, renewal, disconnect
// and the cached snapshot. Each resolves what its body needs and hands the body's record or
// error on unchanged.

#include <expected>
#include <filesystem>
#include <optional>

#include "connectors/framework/state.hpp"
#include "connectors/spotify/types.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::spotify::commands {

template <class T>
using Result = std::expected<T, types::SpotifyError>;

// The application data directory, or Other "failed to resolve the app data directory: {}".
Result<std::filesystem::path> cache_dir(const platform::AppContext& app);

// The last snapshot from spotify_cache.json, or null. Reads one file only.
Result<std::optional<types::SpotifyAccountDetails>> spotify_cached_snapshot(
    platform::AppContext& app);

Result<types::SpotifyAccountDetails> spotify_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http);
Result<types::SpotifyAccountDetails> spotify_sync(platform::AppContext& app,
                                                  const support::http::ClientFactory& http);
Result<types::SpotifyAccountDetails> spotify_try_restore(platform::AppContext& app,
                                                         const support::http::ClientFactory& http);
Result<void> spotify_refresh_token(const support::http::ClientFactory& http);
Result<void> spotify_disconnect(platform::AppContext& app);

}  // namespace brindlecove::connectors::spotify::commands
