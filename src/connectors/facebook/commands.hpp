#pragma once

// The Facebook Pages connector's commands for the page: the four views of the cache, answered
// within the page's call (each resolves the application data directory, its only failure, and
// reads facebook_cache.json once), and the Page sync and post conversation, whose bodies run on
// the blocking worker pool.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "connectors/facebook/types.hpp"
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

}  // namespace brindlecove::connectors::facebook::commands
