/*
 * Thin command handlers between the command table and the flow functions. Each one obtains what
 * its flow needs, mostly the data directory, through the shared command helpers and passes the
 * flow's result back unchanged. Helper failures become Threads errors through types::other, so a
 * caller sees one error type.
 */
#include "connectors/threads/commands.hpp"

#include <utility>

#include "connectors/framework/command_support.hpp"
#include "connectors/threads/cache.hpp"
#include "connectors/threads/flow.hpp"
#include "connectors/threads/store.hpp"

namespace brindlecove::connectors::threads::commands {

Result<std::filesystem::path> cache_dir(const platform::AppContext& app) {
    return connectors::framework::command_support::cache_dir(app, &types::other);
}

Result<std::optional<types::ThreadsAccountDetails>> threads_cached_snapshot(
    platform::AppContext& app) {
    // cache::load fails with a plain string, which types::other turns into a Threads error; an
    // absent snapshot stays an empty optional, not an error.
    return connectors::framework::command_support::from_cache(app, &types::other, &cache::load);
}

Result<types::ThreadsAccountDetails> threads_login(
    platform::AppContext& app, const connectors::framework::OAuthCoordinatorState& oauth,
    const support::http::ClientFactory& http) {
    // The lambda borrows `http`, so it must run before this call returns.
    return connectors::framework::command_support::begin_sign_in(
        app, oauth, store::kProvider, &types::other,
        [&](const std::filesystem::path& dir) { return flow::login_with_browser(dir, http); });
}

Result<types::ThreadsAccountDetails> threads_sync(platform::AppContext& app,
                                                  const support::http::ClientFactory& http) {
    return connectors::framework::command_support::in_data_dir(
        app, &types::other, [&](const std::filesystem::path& dir) {
            return flow::fetch_full_details_with_valid_token(dir, http);
        });
}

// A restore is a full sync: it goes to the network, may renew the token, and a refusal by Threads
// deletes the stored set here too.
Result<types::ThreadsAccountDetails> threads_try_restore(platform::AppContext& app,
                                                         const support::http::ClientFactory& http) {
    return threads_sync(app, http);
}

// Leaves the cached snapshot as it was, since only the token set is renewed.
Result<void> threads_refresh_token(const support::http::ClientFactory& http) {
    return flow::force_refresh(http);
}

Result<void> threads_disconnect(platform::AppContext& app) {
    return connectors::framework::command_support::in_data_dir(
        app, &types::other,
        [&](const std::filesystem::path& dir) { return flow::disconnect(dir); });
}

}  // namespace brindlecove::connectors::threads::commands
