#pragma once

// The Instagram connector's commands for the page: sign-in, sync, restore, renewal, disconnect
// and the cached snapshot. Each resolves what its body needs and hands the body's record or
// error on unchanged; its own errors are only of kind Other.

#include <expected>
#include <filesystem>
#include <optional>

#include "connectors/framework/state.hpp"
#include "connectors/instagram/types.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::instagram::commands {

template <class T>
using Result = std::expected<T, types::InstagramError>;

// The application data directory, or Other "failed to resolve the app data directory: {}".
Result<std::filesystem::path> cache_dir(const platform::AppContext& app);

// The details of instagram_cache.json, or null. Reads one file only: no secret, no network.
Result<std::optional<types::InstagramAccountDetails>> instagram_cached_snapshot(
    platform::AppContext& app);

Result<types::InstagramAccountDetails> instagram_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http);
Result<types::InstagramAccountDetails> instagram_sync(platform::AppContext& app,
                                                      const support::http::ClientFactory& http);
Result<types::InstagramAccountDetails> instagram_try_restore(
    platform::AppContext& app, const support::http::ClientFactory& http);
Result<void> instagram_refresh_token(const support::http::ClientFactory& http);
Result<void> instagram_disconnect(platform::AppContext& app);

}  // namespace brindlecove::connectors::instagram::commands
