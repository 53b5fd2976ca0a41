#include "connectors/facebook/commands.hpp"

#include <type_traits>

#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/flow.hpp"
#include "connectors/facebook/page_sync.hpp"
#include "connectors/framework/command_support.hpp"

namespace brindlecove::connectors::facebook::commands {

Result<std::filesystem::path> cache_dir(const platform::AppContext& app) {
    return connectors::framework::command_support::cache_dir(app, &types::other);
}

namespace {

template <class T>
struct Answered {
    using type = Result<T>;
};
template <class T>
struct Answered<Result<T>> {
    using type = Result<T>;
};

// `body` with the data directory, or the directory's failure; a body that can fail answers
// its own Result.
template <class Body>
auto in_data_dir(const platform::AppContext& app, Body body) ->
    typename Answered<std::invoke_result_t<Body, const std::filesystem::path&>>::type {
    auto dir = cache_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    return body(*dir);
}

}  // namespace

Result<std::optional<types::FacebookAccountDetails>> facebook_cached_snapshot(
    platform::AppContext& app) {
    return in_data_dir(
        app, [](const std::filesystem::path& dir) { return flow::cached_legacy_details(dir); });
}

Result<types::FacebookAccountsSnapshot> facebook_accounts_snapshot(platform::AppContext& app) {
    return in_data_dir(app, [](const std::filesystem::path& dir) {
        types::FacebookCache cache = cache::load(dir);
        types::FacebookAccountsSnapshot snapshot;
        snapshot.accounts.reserve(cache.accounts.size());
        for (auto& [key, record] : cache.accounts)
            snapshot.accounts.push_back(std::move(record));
        snapshot.managed_pages = std::move(cache.managed_pages);
        return snapshot;
    });
}

Result<std::vector<types::FacebookPageAccountDetails>> facebook_cached_secondary_pages(
    platform::AppContext& app) {
    return in_data_dir(
        app, [](const std::filesystem::path& dir) { return flow::cached_secondary_pages(dir); });
}

Result<std::optional<types::FacebookPostComments>> facebook_cached_post_comments(
    platform::AppContext& app, const std::string& post_id) {
    return in_data_dir(app, [&](const std::filesystem::path& dir) {
        return flow::cached_post_comments(dir, post_id);
    });
}

Result<types::FacebookAccountRecord> facebook_sync_account(
    platform::AppContext& app, const std::string& page_id,
    const support::http::ClientFactory& http) {
    return in_data_dir(app, [&](const std::filesystem::path& dir) {
        return flow::sync_account(dir, page_id, http);
    });
}

Result<types::FacebookPageAccountDetails> facebook_sync_page(
    platform::AppContext& app, const std::string& page_id,
    const support::http::ClientFactory& http) {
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

}  // namespace brindlecove::connectors::facebook::commands
