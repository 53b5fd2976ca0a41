#include "connectors/facebook/commands.hpp"

#include <type_traits>

#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/flow.hpp"
#include "connectors/framework/command_support.hpp"

namespace brindlecove::connectors::facebook::commands {

Result<std::filesystem::path> cache_dir(const platform::AppContext& app) {
    return connectors::framework::command_support::cache_dir(app, &types::other);
}

namespace {

// `body` with the data directory, or the directory's failure.
template <class Body>
auto in_data_dir(const platform::AppContext& app, Body body)
    -> Result<std::invoke_result_t<Body, const std::filesystem::path&>> {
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

}  // namespace brindlecove::connectors::facebook::commands
