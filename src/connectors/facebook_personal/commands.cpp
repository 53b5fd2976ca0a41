#include "connectors/facebook_personal/commands.hpp"

#include "connectors/facebook_personal/cache.hpp"
#include "connectors/facebook_personal/flow.hpp"
#include "connectors/facebook_personal/user_store.hpp"
#include "connectors/framework/command_support.hpp"

namespace brindlecove::connectors::facebook_personal::commands {

Result<std::filesystem::path> cache_dir(const platform::AppContext& app) {
    return connectors::framework::command_support::cache_dir(app, &types::other);
}

Result<std::optional<types::FacebookPersonalProfile>> facebook_personal_cached_snapshot(
    platform::AppContext& app) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return cache::load(*dir).profile;
}

Result<std::optional<types::FacebookPersonalPostComments>> facebook_personal_cached_post_comments(
    platform::AppContext& app, const std::string& post_id) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return flow::cached_post_comments(*dir, post_id);
}

Result<types::FacebookPersonalProfile> facebook_personal_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    auto slot = oauth.coordinator->try_begin(user_store::kProvider);
    if (!slot)
        return std::unexpected(types::other(std::move(slot.error().message)));
    // The slot is released when the flow returns or unwinds, whatever its outcome.
    return flow::login_with_browser(*dir, http);
}

Result<types::FacebookPersonalProfile> facebook_personal_sync(
    platform::AppContext& app, const support::http::ClientFactory& http) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return flow::fetch_full_details_with_valid_token(*dir, http);
}

Result<types::FacebookPersonalProfile> facebook_personal_try_restore(
    platform::AppContext& app, const support::http::ClientFactory& http) {
    return facebook_personal_sync(app, http);
}

Result<void> facebook_personal_refresh_token(const support::http::ClientFactory& http) {
    return flow::force_refresh(http);
}

Result<void> facebook_personal_disconnect(platform::AppContext& app) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return flow::disconnect(*dir);
}

Result<types::FacebookPersonalPostComments> facebook_personal_post_comments(
    platform::AppContext& app, const std::string& post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return flow::sync_post_conversation_now(*dir, post_id, attached_media_ids, http);
}

}  // namespace brindlecove::connectors::facebook_personal::commands
