#pragma once

// The Facebook profile connector's commands for the page: sign-in, sync, restore, renewal,
// disconnect, a post's conversation, the two cached reads, and its health and settings report
// in the connector framework's forms. Each resolves what its body needs and
// hands the body's record or error on unchanged; its own errors are only of kind Other. The ids the
// page sends are passed on unchecked: each fills exactly one encoded path segment.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "connectors/facebook_personal/types.hpp"
#include "connectors/framework/health.hpp"
#include "connectors/framework/settings_report.hpp"
#include "connectors/framework/state.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook_personal::commands {

template <class T>
using Result = std::expected<T, types::FacebookPersonalError>;

// The application data directory, or Other "failed to resolve the app data directory: {}".
Result<std::filesystem::path> cache_dir(const platform::AppContext& app);

// The cached profile, or null. Reads one file only: no secret, no network.
Result<std::optional<types::FacebookPersonalProfile>> facebook_personal_cached_snapshot(
    platform::AppContext& app);
// The kept conversation of exactly `post_id`, or null.
Result<std::optional<types::FacebookPersonalPostComments>> facebook_personal_cached_post_comments(
    platform::AppContext& app, const std::string& post_id);

// Holds the sign-in slot `facebook_personal` through the browser wait, the exchanges and the
// first sync; another sign-in holding it answers Other with the coordinator's message.
Result<types::FacebookPersonalProfile> facebook_personal_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http);
Result<types::FacebookPersonalProfile> facebook_personal_sync(
    platform::AppContext& app, const support::http::ClientFactory& http);
Result<types::FacebookPersonalProfile> facebook_personal_try_restore(
    platform::AppContext& app, const support::http::ClientFactory& http);
Result<void> facebook_personal_refresh_token(const support::http::ClientFactory& http);
Result<void> facebook_personal_disconnect(platform::AppContext& app);
// The connector's local view of itself by the rule every connector's health follows: its
// settings, then the stored sign-in's expiry (a sign-in that cannot be read counts as none),
// then the cache's write time. A cache without a sign-in is "disconnected" with that time.
// Reads the settings, the secret store and one file; no network. A cache file that is there
// but refused by the folder rule answers Other with the refusal, never an empty cache.
Result<connectors::framework::health::ConnectorHealth> facebook_personal_health(
    platform::AppContext& app);
// Why the settings do not load, in the sign-in's words, with the settings file the program
// reads them from; null when they load.
Result<std::optional<connectors::framework::settings_report::SettingsReport>>
facebook_personal_settings_problem(platform::AppContext& app);

Result<types::FacebookPersonalPostComments> facebook_personal_post_comments(
    platform::AppContext& app, const std::string& post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::facebook_personal::commands
