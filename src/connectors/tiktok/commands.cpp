/*
 * Connects the page's commands to the connector's flow. Shared helpers resolve the data directory
 * and get types::other to word their own failures as this connector's error; flow then does the
 * token and network work, while the cached snapshot comes straight from the cache.
 */
#include "connectors/tiktok/commands.hpp"

#include "connectors/framework/command_support.hpp"
#include "connectors/tiktok/cache.hpp"
#include "connectors/tiktok/flow.hpp"
#include "connectors/tiktok/store.hpp"

namespace brindlecove::connectors::tiktok::commands {

Result<std::filesystem::path> cache_dir(const platform::AppContext& app) {
    return connectors::framework::command_support::cache_dir(app, &types::other);
}

Result<std::optional<types::TikTokAccountDetails>> tiktok_cached_snapshot(
    platform::AppContext& app) {
    return connectors::framework::command_support::from_cache(app, &types::other, &cache::load);
}

Result<types::TikTokAccountDetails> tiktok_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http) {
    // flow::login_with_browser needs its caller to hold the sign-in slot, so the coordinator goes
    // through begin_sign_in.
    return connectors::framework::command_support::begin_sign_in(
        app, oauth, store::kProvider, &types::other,
        [&](const std::filesystem::path& dir) { return flow::login_with_browser(dir, http); });
}

Result<types::TikTokAccountDetails> tiktok_sync(platform::AppContext& app,
                                                const support::http::ClientFactory& http) {
    return connectors::framework::command_support::in_data_dir(
        app, &types::other, [&](const std::filesystem::path& dir) {
            // A token set expiring at 1000 is used unchanged at 999 but renewed first at 1000. If
            // TikTok refuses the token, the stored set is deleted and the cache stays.
            return flow::fetch_full_details_with_valid_token(dir, http);
        });
}

Result<types::TikTokAccountDetails> tiktok_try_restore(platform::AppContext& app,
                                                       const support::http::ClientFactory& http) {
    return tiktok_sync(app, http);
}

Result<void> tiktok_refresh_token(const support::http::ClientFactory& http) {
    return flow::force_refresh(http);
}

Result<void> tiktok_disconnect(platform::AppContext& app) {
    // May block: flow::disconnect answers only once the requests of the publishing runs it ended
    // are no longer under way.
    return connectors::framework::command_support::in_data_dir(
        app, &types::other,
        [&](const std::filesystem::path& dir) { return flow::disconnect(dir); });
}

}  // namespace brindlecove::connectors::tiktok::commands
