/*
 * Connects the page's commands to the X flows and cache. Most commands pass types::other and a
 * body to a framework helper, which supplies the data directory; the body then calls the flow.
 * Renewal goes straight to its flow.
 */
#include "connectors/x/commands.hpp"

#include <utility>

#include "connectors/framework/command_support.hpp"
#include "connectors/x/cache.hpp"
#include "connectors/x/flow.hpp"
#include "connectors/x/store.hpp"

namespace brindlecove::connectors::x::commands {

Result<std::filesystem::path> cache_dir(const platform::AppContext& app) {
    return connectors::framework::command_support::cache_dir(app, &types::other);
}

// Goes through cache::load alone, so it shows what the last save left and starts no sync.
Result<std::optional<types::XAccountDetails>> x_cached_snapshot(platform::AppContext& app) {
    return connectors::framework::command_support::from_cache(app, &types::other, &cache::load);
}

Result<types::XAccountDetails> x_login(platform::AppContext& app,
                                       const connectors::framework::OAuthCoordinatorState& oauth,
                                       const support::http::ClientFactory& http) {
    // The body captures http by reference, so it has to run before this call returns.
    // store::kProvider names the slot being held.
    return connectors::framework::command_support::begin_sign_in(
        app, oauth, store::kProvider, &types::other,
        [&](const std::filesystem::path& dir) { return flow::login_with_browser(dir, http); });
}

Result<types::XAccountDetails> x_sync(platform::AppContext& app,
                                      const support::http::ClientFactory& http) {
    return connectors::framework::command_support::in_data_dir(
        app, &types::other, [&](const std::filesystem::path& dir) {
            return flow::fetch_full_details_with_valid_token(dir, http);
        });
}

Result<types::XAccountDetails> x_try_restore(platform::AppContext& app,
                                             const support::http::ClientFactory& http) {
    // Restoring is exactly a sync, with the same results and errors; a change to x_sync changes
    // both commands.
    return x_sync(app, http);
}

Result<void> x_refresh_token(const support::http::ClientFactory& http) {
    // Takes no application context because the renewal flow needs no data directory, so the cached
    // snapshot is not passed to it.
    return flow::force_refresh(http);
}

Result<void> x_disconnect(platform::AppContext& app) {
    return connectors::framework::command_support::in_data_dir(
        app, &types::other,
        [&](const std::filesystem::path& dir) { return flow::disconnect(dir); });
}

}  // namespace brindlecove::connectors::x::commands
