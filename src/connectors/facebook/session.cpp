/*
 * Ends the Facebook session by deleting what the connector stored, as one step of the session
 * generation. disconnect hands remove_stored to end_session, which works under the cache lock. The
 * cache and the ledger are the only lists of which keyed Page tokens exist, so they are read
 * before the deletions and removed after them.
 */
#include "connectors/facebook/session.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cloud/identity_map.hpp"
#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/messenger_cache.hpp"
#include "connectors/facebook/pulled_pages.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/facebook/user_store.hpp"
#include "runtime/secure_store.hpp"

namespace brindlecove::connectors::facebook::flow {

namespace secure_store = runtime::secure_store;
using types::other;

namespace {

// Must equal the account name the user token is saved under; removing an absent item counts as
// success, so a mismatch would go unnoticed.
constexpr std::string_view kUserAccount = "oauth_tokens";

void add_once(std::vector<std::string>& ids, const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

// Every Page id whose keyed token the connector may hold: the cache's records and managed
// Pages, then the ledger.
std::vector<std::string> known_page_ids(const std::filesystem::path& data_dir) {
    // Accounts holding 1, managed Pages 1 and 2, and a ledger of 2 and 3 give 1, 2, 3, so each
    // token is tried once.
    std::vector<std::string> ids;
    const types::FacebookCache cache = cache::load(data_dir);
    for (const auto& [id, record] : cache.accounts)
        add_once(ids, id);
    for (const auto& page : cache.managed_pages)
        add_once(ids, page.page_id);
    for (const auto& id : pulled_pages::load(data_dir))
        add_once(ids, id);
    return ids;
}

api::Result<void> remove_stored(const std::filesystem::path& data_dir) {
    if (auto removed = secure_store::remove(user_store::kProvider, kUserAccount); !removed)
        return std::unexpected(other(removed.error().message()));
    cloud::identity_map::clear_provider(data_dir, user_store::kProvider);
    if (auto removed = secure_store::remove(store::kNamespace, store::kPrimaryAccount); !removed)
        return std::unexpected(other(removed.error().message()));

    std::vector<std::string> still_held;
    std::optional<types::FacebookError> first_failure;
    // The ids are collected once, before the loop starts. A failed deletion does not stop it; only
    // the first error is kept.
    for (const auto& id : known_page_ids(data_dir)) {
        if (auto cleared = store::clear_page_token_for(id); !cleared) {
            still_held.push_back(id);
            if (!first_failure)
                first_failure = std::move(cleared.error());
        }
    }

    // With Pages 1, 2 and 3 and a failure on 2, the ledger becomes just 2.
    if (first_failure) {
        // The ledger is what remembers the remaining tokens once the cache is gone.
        (void)pulled_pages::replace(data_dir, still_held);
        (void)cache::clear(data_dir);
        (void)messenger_cache::clear(data_dir);
        return std::unexpected(other(std::move(first_failure->message)));
    }
    // Stops at the first failure, leaving the files after it in place; the tokens are already gone
    // by then. The three functions must share one signature to sit in this list.
    for (auto* clear : {&pulled_pages::clear, &cache::clear, &messenger_cache::clear}) {
        if (auto removed = (*clear)(data_dir); !removed)
            return std::unexpected(other(std::move(removed.error())));
    }
    return {};
}

}  // namespace

// Built on the first call and shared by every later one, so all flows compare against the same
// generation.
connectors::framework::SessionGeneration& session_generation() {
    static connectors::framework::SessionGeneration generation(cache::cache_lock());
    return generation;
}

api::Result<void> disconnect(const std::filesystem::path& data_dir) {
    return session_generation().end_session([&] { return remove_stored(data_dir); });
}

}  // namespace brindlecove::connectors::facebook::flow
