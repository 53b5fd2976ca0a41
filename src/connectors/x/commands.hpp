#pragma once

// The X connector's commands for the page: sign-in, sync, restore, renewal, disconnect
// and the cached snapshot. Each resolves what its body needs and hands the body's record or
// error on unchanged.

#include <expected>
#include <filesystem>
#include <optional>

#include "connectors/framework/state.hpp"
#include "connectors/x/types.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::x::commands {

template <class T>
using Result = std::expected<T, types::XError>;

// The application data directory, or Other "failed to resolve the app data directory: {}".
Result<std::filesystem::path> cache_dir(const platform::AppContext& app);

// The last synced snapshot from x_cache.json, or null. Reads one file only: no network,
// no secret store.
Result<std::optional<types::XAccountDetails>> x_cached_snapshot(platform::AppContext& app);

// Holds the sign-in slot `x` for the whole sign-in; another sign-in holding it answers
// Other with the coordinator's message.
Result<types::XAccountDetails> x_login(platform::AppContext& app,
                                       const connectors::framework::OAuthCoordinatorState& oauth,
                                       const support::http::ClientFactory& http);
Result<types::XAccountDetails> x_sync(platform::AppContext& app,
                                      const support::http::ClientFactory& http);
Result<types::XAccountDetails> x_try_restore(platform::AppContext& app,
                                             const support::http::ClientFactory& http);
Result<void> x_refresh_token(const support::http::ClientFactory& http);
Result<void> x_disconnect(platform::AppContext& app);

}  // namespace brindlecove::connectors::x::commands
