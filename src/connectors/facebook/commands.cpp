/*
 * Thin bodies for the connector's commands: they resolve the data directory where one is needed
 * and pass the work on. The cached views read through `cache` and `views`, while sign-in, sync,
 * renewal and disconnect go to `flow`. `facebook_user_identity` is the exception with logic of its
 * own, since it ties a Graph answer to the sign-in generation it was asked for. Failures come back
 * as `FacebookError` values.
 */
#include "connectors/facebook/commands.hpp"

#include <cstdint>
#include <type_traits>

#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/flow.hpp"
#include "connectors/facebook/page_sync.hpp"
#include "connectors/facebook/token_upkeep.hpp"
#include "connectors/facebook/user_store.hpp"
#include "connectors/facebook/views.hpp"
#include "connectors/framework/command_support.hpp"
#include "connectors/framework/json_file.hpp"
#include "runtime/services.hpp"

namespace brindlecove::connectors::facebook::commands {

Result<std::filesystem::path> cache_dir(const platform::AppContext& app) {
    return connectors::framework::command_support::cache_dir(app, &types::other);
}

namespace {

// Works out what `in_data_dir` returns. A body answering a plain `T` gives `Result<T>`, so the
// directory's failure has somewhere to go.
template <class T>
struct Answered {
    using type = Result<T>;
};
// A body that already answers `Result<T>` keeps that type; without this case the caller would get
// a `Result<Result<T>>`.
template <class T>
struct Answered<Result<T>> {
    using type = Result<T>;
};

// `body` with the data directory, or the directory's failure; a body that can fail answers
// its own Result.
template <class Body>
auto in_data_dir(const platform::AppContext& app, Body body) ->
    typename Answered<std::invoke_result_t<Body, const std::filesystem::path&>>::type {
    // When the directory cannot be resolved, `body` is not run at all.
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return body(*dir);
}

}  // namespace

Result<std::optional<types::FacebookAccountDetails>> facebook_cached_snapshot(
    platform::AppContext& app) {
    return connectors::framework::command_support::from_cache(app, &types::other,
                                                              &views::cached_primary_details);
}

Result<types::FacebookAccountsSnapshot> facebook_accounts_snapshot(platform::AppContext& app) {
    return connectors::framework::command_support::from_cache(
        app, &types::other, [](const std::filesystem::path& dir) {
            // A refused cache file passes through as the failure. The loaded cache is taken by
            // value, so its records can be moved into the snapshot.
            return connectors::framework::json_file::mapped(
                cache::load(dir), [](types::FacebookCache cache) {
                    types::FacebookAccountsSnapshot snapshot;
                    snapshot.accounts.reserve(cache.accounts.size());
                    // Map keys are left out of the answer, so a record kept under a key that
                    // differs from its own page id is known to the page only by the latter. The
                    // user id and the comment threads are not carried over either.
                    for (auto& [key, record] : cache.accounts)
                        snapshot.accounts.push_back(std::move(record));
                    snapshot.managed_pages = std::move(cache.managed_pages);
                    return snapshot;
                });
        });
}

Result<std::vector<types::FacebookPageAccountDetails>> facebook_cached_secondary_pages(
    platform::AppContext& app) {
    return connectors::framework::command_support::from_cache(app, &types::other,
                                                              &views::cached_secondary_pages);
}

Result<std::optional<types::FacebookPostComments>> facebook_cached_post_comments(
    platform::AppContext& app, const std::string& post_id) {
    // A lambda rather than a plain function pointer, because the view needs `post_id` besides the
    // directory.
    return connectors::framework::command_support::from_cache(
        app, &types::other, [&](const std::filesystem::path& dir) {
            return views::cached_post_comments(dir, post_id);
        });
}

Result<types::FacebookAccountRecord> facebook_sync_account(
    platform::AppContext& app, const std::string& page_id,
    const support::http::ClientFactory& http) {
    // Capturing by reference holds because `in_data_dir` runs the body before it returns.
    return in_data_dir(app, [&](const std::filesystem::path& dir) {
        return flow::sync_account(dir, page_id, http);
    });
}

Result<types::FacebookPageAccountDetails> facebook_sync_page(
    platform::AppContext& app, const std::string& page_id,
    const support::http::ClientFactory& http) {
    // Goes through the other command, so both share one sync and the same failures; only the
    // successful record is reshaped.
    auto record = facebook_sync_account(app, page_id, http);
    if (!record)
        return std::unexpected(std::move(record.error()));
    return types::page_account_details(*record);
}

Result<types::FacebookPostComments> facebook_post_comments(
    platform::AppContext& app, const std::string& page_id, const std::string& post_id,
    const std::vector<std::string>& attached_media_ids, const support::http::ClientFactory& http) {
    return in_data_dir(app, [&](const std::filesystem::path& dir) {
        return flow::sync_post_comments_now(dir, page_id, post_id, attached_media_ids, http);
    });
}

Result<types::FacebookAccountDetails> facebook_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http) {
    // The flow stores the new token set before its first full refresh. A failure answered here can
    // therefore come from that refresh, with the user already signed in.
    return connectors::framework::command_support::begin_sign_in(
        app, oauth, user_store::kProvider, &types::other,
        [&](const std::filesystem::path& dir) { return flow::login_with_browser(dir, http); });
}

Result<types::FacebookAccountDetails> facebook_sync(platform::AppContext& app,
                                                    const support::http::ClientFactory& http) {
    // If Graph refuses the user token during the refresh, the flow also deletes the stored set,
    // provided it has not been replaced meanwhile. Page tokens stay, so a later call may run as a
    // Page-only session.
    return connectors::framework::command_support::in_data_dir(
        app, &types::other,
        [&](const std::filesystem::path& dir) { return flow::sync_full_details(dir, http); });
}

Result<types::FacebookAccountDetails> facebook_try_restore(
    platform::AppContext& app, const support::http::ClientFactory& http) {
    // Cheaper than the full sync when it can be: with a stored primary Page token only that Page
    // is synced. The full refresh follows when there is no such token or the Page's sync fails,
    // except with NotConnected, which is answered as it is.
    return connectors::framework::command_support::in_data_dir(
        app, &types::other, [&](const std::filesystem::path& dir) {
            return flow::fetch_full_details_with_valid_token(dir, http);
        });
}

Result<void> facebook_refresh_token(const support::http::ClientFactory& http) {
    return flow::force_refresh(http);
}

Result<void> facebook_disconnect(platform::AppContext& app) {
    // The user token is removed first; if that fails, the flow stops there and the Page tokens and
    // caches stay in place.
    return connectors::framework::command_support::in_data_dir(
        app, &types::other,
        [&](const std::filesystem::path& dir) { return flow::disconnect(dir); });
}

Result<std::optional<api::FacebookUserIdentity>> facebook_user_identity(
    const support::http::ClientFactory& http) {
    // Read before the token. If a sign-in moved the generation from 4 to 5 between the two reads
    // in the other order, the old token would count as belonging to 5 and its user would be paired
    // with the new sign-in.
    const std::uint64_t started = flow::sign_in_generation().current();
    auto stored = user_store::load_tokens();
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    // Nothing stored is an answer, not a failure; a Page-only session ends here too.
    if (!*stored)
        return std::optional<api::FacebookUserIdentity>{};
    // Uses the token as stored, with no renewal first. The request is made before the write below,
    // since nothing may wait on the network under the cache lock.
    auto identity = api::fetch_user_identity((*stored)->access_token, http);
    // A refused token is only reported; unlike the full refresh, this path leaves the stored set
    // alone.
    if (!identity)
        return std::unexpected(std::move(identity.error()));
    // The pairing belongs to the generation the token came from: a disconnect while Graph was
    // answering has cleared it, and it stays cleared; a sign-in meanwhile keeps its own. The
    // answer is the identity either way.
    if (const auto& data_dir = runtime::services()->data_dir) {
        (void)flow::write_in_generation(started, [&]() -> api::Result<void> {
            flow::pair_user(*data_dir, identity->id);
            return {};
        });
    }
    // Moved out only now, because the pairing above still reads `identity->id`.
    return std::optional(std::move(*identity));
}

}  // namespace brindlecove::connectors::facebook::commands
