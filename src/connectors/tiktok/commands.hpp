#pragma once

// The TikTok connector's commands for the page: sign-in, sync, restore, renewal, disconnect and
// the cached snapshot. Each resolves what its body needs and hands the body's record or error on
// unchanged; its own errors are only of kind Other.

#include <expected>
#include <filesystem>
#include <optional>

#include "connectors/framework/state.hpp"
#include "connectors/tiktok/types.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::tiktok::commands {

template <class T>
using Result = std::expected<T, types::TikTokError>;

// The application data directory, or Other "failed to resolve the app data directory: {}".
Result<std::filesystem::path> cache_dir(const platform::AppContext& app);

// The snapshot of tiktok_cache.json, or null. Reads one file only: no secret, no network.
Result<std::optional<types::TikTokAccountDetails>> tiktok_cached_snapshot(
    platform::AppContext& app);

Result<types::TikTokAccountDetails> tiktok_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http);
Result<types::TikTokAccountDetails> tiktok_sync(platform::AppContext& app,
                                                const support::http::ClientFactory& http);
// Always reads TikTok, as tiktok_sync does; never answers from the cache.
Result<types::TikTokAccountDetails> tiktok_try_restore(platform::AppContext& app,
                                                       const support::http::ClientFactory& http);
Result<void> tiktok_refresh_token(const support::http::ClientFactory& http);
Result<void> tiktok_disconnect(platform::AppContext& app);

}  // namespace brindlecove::connectors::tiktok::commands
