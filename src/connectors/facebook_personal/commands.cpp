/*
 * Thin entry points between the page and the connector's flow, cache and settings code. Those that
 * touch the cache first resolve the data directory and stop with an Other error when that fails;
 * the work itself is then done in `flow`, whose result is returned as it is. The health and
 * settings commands instead gather local facts and let the framework judge them.
 */
#include "connectors/facebook_personal/commands.hpp"

#include <algorithm>

#include "connectors/facebook_personal/cache.hpp"
#include "connectors/facebook_personal/config.hpp"
#include "connectors/facebook_personal/flow.hpp"
#include "connectors/facebook_personal/user_store.hpp"
#include "connectors/framework/command_support.hpp"
#include "connectors/framework/json_file.hpp"
#include "connectors/framework/token.hpp"
#include "support/clock.hpp"

namespace brindlecove::connectors::facebook_personal::commands {

Result<std::filesystem::path> cache_dir(const platform::AppContext& app) {
    return connectors::framework::command_support::cache_dir(app, &types::other);
}

Result<std::optional<types::FacebookPersonalProfile>> facebook_personal_cached_snapshot(
    platform::AppContext& app) {
    return connectors::framework::command_support::from_cache(
        app, &types::other, [](const std::filesystem::path& dir) {
            // `mapped` applies the lambda to a loaded cache and passes a refusal through. The
            // cache is taken by value so that its profile can be moved out; a cache without a
            // profile gives null, not an error.
            return connectors::framework::json_file::mapped(
                cache::load(dir),
                [](types::FacebookPersonalCache cache) { return std::move(cache.profile); });
        });
}

Result<std::optional<types::FacebookPersonalPostComments>> facebook_personal_cached_post_comments(
    platform::AppContext& app, const std::string& post_id) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    // An id that was never cached gives null. The read takes no cache lock; it relies on saves
    // replacing the whole file atomically.
    return flow::cached_post_comments(*dir, post_id);
}

Result<types::FacebookPersonalProfile> facebook_personal_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    // Taken after the directory is resolved, so a failure there never occupies the slot. `slot`
    // has to stay a named local: a temporary would give the slot back before the browser opens.
    auto slot = oauth.coordinator->try_begin(user_store::kProvider);
    if (!slot)
        return std::unexpected(types::other(std::move(slot.error().message)));
    // The slot is released when the flow returns or unwinds, whatever its outcome.
    return flow::login_with_browser(*dir, http);
}

Result<types::FacebookPersonalProfile> facebook_personal_sync(
    platform::AppContext& app, const support::http::ClientFactory& http) {
    return connectors::framework::command_support::in_data_dir(
        app, &types::other, [&](const std::filesystem::path& dir) {
            // Renews the stored token first when it is close to expiry, then reads everything and
            // writes the cache.
            return flow::fetch_full_details_with_valid_token(dir, http);
        });
}

// Restoring is a full sync, with its network calls and a possible token renewal. A page that needs
// just the last known profile uses the cached snapshot.
Result<types::FacebookPersonalProfile> facebook_personal_try_restore(
    platform::AppContext& app, const support::http::ClientFactory& http) {
    return facebook_personal_sync(app, http);
}

Result<void> facebook_personal_refresh_token(const support::http::ClientFactory& http) {
    // Renews whatever lifetime the token has left, unlike the sync, which compares it with the
    // renewal window.
    return flow::force_refresh(http);
}

Result<void> facebook_personal_disconnect(platform::AppContext& app) {
    // The flow clears the token set before the cache; if clearing the set fails, the cache file
    // stays.
    return connectors::framework::command_support::in_data_dir(
        app, &types::other,
        [&](const std::filesystem::path& dir) { return flow::disconnect(dir); });
}

Result<connectors::framework::health::ConnectorHealth> facebook_personal_health(
    platform::AppContext& app) {
    namespace health = connectors::framework::health;
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    connectors::framework::manifest::ConnectorManifest manifest;
    manifest.id = std::string(user_store::kProvider);
    health::HealthSources sources;
    // Any load failure counts as settings not present, so an invalid redirect URI has the same
    // effect here as a missing app id.
    sources.settings_present = [] { return config::load_config().has_value(); };
    sources.token_state = [](std::int64_t now) {
        return connectors::framework::token::stored_expiry_state(user_store::load_tokens(), now);
    };
    // Captures `dir` by reference, so `sources` must not outlive this call.
    sources.cache_written_at = [&dir]() {
        return connectors::framework::json_file::mapped(
            cache::load(*dir), [](const types::FacebookPersonalCache& cache) {
                // The time belongs to the profile: a cache that holds conversations but no profile
                // reports none.
                return cache.profile ? std::optional(cache.profile->cached_at_unix) : std::nullopt;
            });
    };
    // A clock before 1970 is clamped: a reading of -5 is evaluated as 0.
    auto evaluated = health::evaluate(
        manifest, sources, std::max<std::int64_t>(support::system_clock().unix_seconds(), 0));
    // A cache that is there but refused is not an empty one: the card says which file and how
    // to put it right.
    if (evaluated.cache_refusal)
        return std::unexpected(types::other(*evaluated.cache_refusal));
    return evaluated;
}

Result<std::optional<connectors::framework::settings_report::SettingsReport>>
facebook_personal_settings_problem(platform::AppContext& app) {
    // The message and the list can differ: with id and secret set but a bad redirect URI, there is
    // a message and the list is empty.
    return connectors::framework::settings_report::report(config::settings_problem(), app,
                                                          config::missing_settings());
}

Result<types::FacebookPersonalPostComments> facebook_personal_post_comments(
    platform::AppContext& app, const std::string& post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http) {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    // Reads the comments of the post and of the given media from the network, then stores the
    // conversation under `post_id` in the cache.
    return flow::sync_post_conversation_now(*dir, post_id, attached_media_ids, http);
}

}  // namespace brindlecove::connectors::facebook_personal::commands
