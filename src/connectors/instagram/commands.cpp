/*
 * Connects the command table to the flows. Command support resolves the data directory and passes
 * it to a small lambda, which calls the flow; types::other goes along to build the error when
 * support itself fails. The cached snapshot bypasses the flows and goes straight to the cache, and
 * the token refresh needs no directory at all.
 */
#include "connectors/instagram/commands.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/instagram/cache.hpp"
#include "connectors/instagram/flow.hpp"
#include "connectors/instagram/store.hpp"

namespace brindlecove::connectors::instagram::commands {

Result<std::filesystem::path> cache_dir(const platform::AppContext& app) {
    return connectors::framework::command_support::cache_dir(app, &types::other);
}

Result<std::optional<types::InstagramAccountDetails>> instagram_cached_snapshot(
    platform::AppContext& app) {
    return connectors::framework::command_support::from_cache(app, &types::other, &cache::load);
}

Result<types::InstagramAccountDetails> instagram_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http) {
    // The lambda holds http by reference, so it may run only while the caller's factory is alive.
    return connectors::framework::command_support::begin_sign_in(
        app, oauth, store::kProvider, &types::other,
        [&](const std::filesystem::path& dir) { return flow::login_with_browser(dir, http); });
}

Result<types::InstagramAccountDetails> instagram_sync(platform::AppContext& app,
                                                      const support::http::ClientFactory& http) {
    return connectors::framework::command_support::in_data_dir(
        app, &types::other, [&](const std::filesystem::path& dir) {
            return flow::fetch_full_details_with_valid_token(dir, http);
        });
}

// A restore is a full sync: it can renew the token, reads the account over the network and
// rewrites the cache.
Result<types::InstagramAccountDetails> instagram_try_restore(
    platform::AppContext& app, const support::http::ClientFactory& http) {
    return instagram_sync(app, http);
}

// Renews the token only; the cached details and their time stay as they are.
Result<void> instagram_refresh_token(const support::http::ClientFactory& http) {
    return flow::force_refresh(http);
}

Result<void> instagram_disconnect(platform::AppContext& app) {
    return connectors::framework::command_support::in_data_dir(
        app, &types::other,
        [&](const std::filesystem::path& dir) { return flow::disconnect(dir); });
}

}  // namespace brindlecove::connectors::instagram::commands
