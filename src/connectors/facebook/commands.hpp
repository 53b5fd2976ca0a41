#pragma once

// The Facebook Pages connector's commands for the page: the four views of the cache, answered
// within the page's call (each resolves the application data directory, its only failure, and
// reads facebook_cache.json once); sign-in, sync, restore, renewal, disconnect, the user's
// identity, the Page sync and the post conversation, whose bodies run on the blocking worker
// pool.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "connectors/facebook/api.hpp"
#include "connectors/facebook/types.hpp"
#include "connectors/framework/state.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook::commands {

template <class T>
using Result = std::expected<T, types::FacebookError>;

// The application data directory, or Other "failed to resolve the app data directory: {}".
Result<std::filesystem::path> cache_dir(const platform::AppContext& app);

// The primary Page's details, or null.
Result<std::optional<types::FacebookAccountDetails>> facebook_cached_snapshot(
    platform::AppContext& app);

// Every cached record and the managed Page list.
Result<types::FacebookAccountsSnapshot> facebook_accounts_snapshot(platform::AppContext& app);

// Every cached Page but the primary one.
Result<std::vector<types::FacebookPageAccountDetails>> facebook_cached_secondary_pages(
    platform::AppContext& app);

// The cached thread of the post, or null.
Result<std::optional<types::FacebookPostComments>> facebook_cached_post_comments(
    platform::AppContext& app, const std::string& post_id);

// Syncs one Page with its stored token and answers its record.
Result<types::FacebookAccountRecord> facebook_sync_account(
    platform::AppContext& app, const std::string& page_id,
    const support::http::ClientFactory& http);

// The same sync, answered without the sync state.
Result<types::FacebookPageAccountDetails> facebook_sync_page(
    platform::AppContext& app, const std::string& page_id,
    const support::http::ClientFactory& http);

// Reads and keeps the conversation of one post of the Page (`attached_media_ids` may be empty).
Result<types::FacebookPostComments> facebook_post_comments(
    platform::AppContext& app, const std::string& page_id, const std::string& post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http);

// Takes the sign-in slot `facebook` (the directory resolved first), then signs in through the
// cloud's broker and runs the full refresh; the slot is released when the flow returns.
Result<types::FacebookAccountDetails> facebook_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http);

// The full sync (a Page-only session syncs its held Pages).
Result<types::FacebookAccountDetails> facebook_sync(platform::AppContext& app,
                                                    const support::http::ClientFactory& http);

// The restore the page runs when it opens.
Result<types::FacebookAccountDetails> facebook_try_restore(
    platform::AppContext& app, const support::http::ClientFactory& http);

// Renews the user token now (nothing to do for a Page-only session).
Result<void> facebook_refresh_token(const support::http::ClientFactory& http);

// Forgets the sign-in and everything the connector stored.
Result<void> facebook_disconnect(platform::AppContext& app);

// The signed-in user, or null without a user token (nothing sent). Records the `facebook`
// pairing in the identity map when cloud token refresh has its data directory, and only while
// the generation the user token belongs to is current (a disconnect meanwhile leaves it cleared, a
// sign-in meanwhile keeps its own).
Result<std::optional<api::FacebookUserIdentity>> facebook_user_identity(
    const support::http::ClientFactory& http);

}  // namespace brindlecove::connectors::facebook::commands
