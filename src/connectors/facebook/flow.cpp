#include "connectors/facebook/flow.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "cloud/identity_map.hpp"
#include "cloud/identity_pairing.hpp"
#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/messenger_cache.hpp"
#include "connectors/facebook/page_sync.hpp"
#include "connectors/facebook/pulled_pages.hpp"
#include "connectors/facebook/refresh.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/facebook/token_upkeep.hpp"
#include "connectors/facebook/user_store.hpp"
#include "connectors/facebook/views.hpp"
#include "connectors/framework/token_store.hpp"
#include "connectors/framework/token_upkeep.hpp"
#include "runtime/secure_store.hpp"

namespace brindlecove::connectors::facebook::flow {

namespace secure_store = runtime::secure_store;
namespace broker = connectors::framework::broker;
namespace upkeep = connectors::framework::token_upkeep;
using types::FacebookAccountDetails;
using types::FacebookError;
using types::FacebookErrorKind;
using types::other;

namespace {

constexpr std::string_view kUserAccount = "oauth_tokens";

void add_once(std::vector<std::string>& ids, const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

// Every Page id whose keyed token the connector may hold: the cache's records and managed
// Pages, then the ledger.
std::vector<std::string> known_page_ids(const std::filesystem::path& data_dir) {
    // A refused file names no ids: it is not read.
    std::vector<std::string> ids;
    const types::FacebookCache cache = cache::load(data_dir).value_or(types::FacebookCache{});
    for (const auto& [id, record] : cache.accounts)
        add_once(ids, id);
    for (const auto& page : cache.managed_pages)
        add_once(ids, page.page_id);
    for (const auto& id : pulled_pages::load(data_dir).value_or(std::vector<std::string>{}))
        add_once(ids, id);
    return ids;
}

// The primary Page's token.
std::expected<void, std::string> forget_primary_page(const std::filesystem::path&) {
    if (auto removed = secure_store::remove(store::kNamespace, store::kPrimaryAccount); !removed)
        return std::unexpected(removed.error().message());
    return {};
}

// Every keyed Page token. When one cannot be deleted, the ledger is left holding those that stay,
// both caches are cleared whatever that answers, and the step fails with the first failure.
std::expected<void, std::string> forget_page_tokens(const std::filesystem::path& data_dir) {
    std::vector<std::string> still_held;
    std::optional<types::FacebookError> first_failure;
    for (const auto& id : known_page_ids(data_dir)) {
        if (auto cleared = store::clear_page_token_for(id); !cleared) {
            still_held.push_back(id);
            if (!first_failure)
                first_failure = std::move(cleared.error());
        }
    }
    if (first_failure) {
        // The ledger is what remembers the remaining tokens once the cache is gone.
        (void)pulled_pages::replace(data_dir, still_held);
        (void)cache::clear(data_dir);
        (void)messenger_cache::clear(data_dir);
        return std::unexpected(std::move(first_failure->message));
    }
    return {};
}

// Everything derived from the account the stored state belongs to, all but its user token: the
// pairing, the primary Page token, every keyed Page token, the ledger and both caches. The step
// that starts from nothing, shared by the disconnect and the sign-in of a user not known to be
// the paired one. A Page token that cannot be deleted stays listed in the ledger, so that the
// next such step retries it.
api::Result<void> forget_account(const std::filesystem::path& data_dir) {
    return connectors::framework::forget::forget_account(
        data_dir, connectors::framework::forget::Forget::Disconnect,
        {.pairing = cloud::identity_pairing(user_store::kProvider),
         .derived = {&forget_primary_page, &forget_page_tokens, &pulled_pages::clear, &cache::clear,
                     &messenger_cache::clear}},
        &other);
}

api::Result<void> remove_stored(const std::filesystem::path& data_dir) {
    if (auto removed = secure_store::remove(user_store::kProvider, kUserAccount); !removed)
        return std::unexpected(connectors::framework::token_store::failed(removed.error(), &other));
    return forget_account(data_dir);
}

// The body of `store_sign_in`, run under the cache lock; `stored` is set once the new set is in
// the secret store, whatever follows, since the generation then has to move on.
api::Result<void> save_sign_in(const std::filesystem::path& data_dir,
                               const types::FacebookTokenSet& tokens,
                               const std::optional<std::string>& user_id,
                               const std::optional<std::string>& stored_user, bool& stored) {
    std::optional<std::string> before = paired_user(data_dir);
    if (!before)
        before = stored_user;
    const bool same_user = user_id && before == *user_id;
    if (auto saved = user_store::save_tokens(tokens); !saved)
        return std::unexpected(std::move(saved.error()));
    stored = true;
    if (!same_user) {
        if (auto forgotten = forget_account(data_dir); !forgotten)
            return forgotten;
    }
    // A user that could not be read is paired as not known yet, so that no renewal through the
    // cloud takes the only account it holds in its place.
    pair_user(data_dir, user_id);
    return {};
}

// Where no pairing names the user the stored state belongs to (a sign-in whose read of the user
// failed, or an install that never recorded one), the user Graph names for the stored user
// token; none when a pairing names one, nothing is stored or Graph does not answer.
std::optional<std::string> stored_user(const std::filesystem::path& data_dir,
                                       const support::http::ClientFactory& http) {
    if (paired_user(data_dir))
        return std::nullopt;
    auto stored = user_store::load_tokens();
    if (!stored || !*stored)
        return std::nullopt;
    auto identity = api::fetch_user_identity((*stored)->access_token, http);
    if (!identity)
        return std::nullopt;
    return std::move(identity->id);
}

FacebookError generation_ended() {
    return not_connected();
}

bool authorization_refused(const FacebookError& failure) {
    return failure.kind == FacebookErrorKind::AuthorizationRequired;
}

// The generation rule of the connector's writes (upkeep::write_if_current and the sign-in's
// upkeep::save).
const upkeep::Upkeep<FacebookError>& generation_writes() {
    static const upkeep::Upkeep<FacebookError> value{
        .provider = user_store::kProvider,
        .generation = &sign_in_generation(),
        .other = &types::other,
        .ended = &generation_ended,
        .refused = &authorization_refused,
        .service = "Facebook",
    };
    return value;
}

// The full refresh with the user token set `user`; AuthorizationRequired deletes that set
// (while the generation the flow started in is current, and only while it is still the stored one:
// a sign-in made meanwhile keeps its set) and keeps the Page tokens.
api::Result<FacebookAccountDetails> refresh_or_forget(std::uint64_t started,
                                                      const types::FacebookTokenSet& user,
                                                      const std::filesystem::path& data_dir,
                                                      const support::http::ClientFactory& http) {
    auto details = full_refresh_in_generation(started, user.access_token, data_dir, http);
    if (details || details.error().kind != FacebookErrorKind::AuthorizationRequired)
        return details;
    if (auto forgotten = write_in_generation(
            started,
            [&]() -> api::Result<void> {
                return upkeep::forget_unless_replaced(
                    user, [] { return user_store::load_tokens(); },
                    [&]() -> api::Result<void> {
                        auto removed = secure_store::remove(user_store::kProvider, kUserAccount);
                        if (!removed)
                            return std::unexpected(other(removed.error().message()));
                        return {};
                    });
            });
        !forgotten)
        return std::unexpected(std::move(forgotten.error()));
    return details;
}

}  // namespace

std::optional<std::string> paired_user(const std::filesystem::path& data_dir) {
    auto paired = cloud::identity_map::lookup(data_dir, user_store::kProvider);
    if (paired && paired->empty())
        return std::nullopt;
    return paired;
}

void pair_user(const std::filesystem::path& data_dir, const std::optional<std::string>& user_id) {
    if (user_id)
        cloud::identity_map::record(data_dir, user_store::kProvider, *user_id);
    else
        cloud::identity_map::record_unread(data_dir, user_store::kProvider);
}

FacebookError from_broker(broker::BrokerError error) {
    return {broker::connector_kind<FacebookErrorKind>(error.kind), std::move(error.message),
            error.locked};
}

api::Result<void> store_sign_in(std::uint64_t& started, const std::filesystem::path& data_dir,
                                const types::FacebookTokenSet& tokens,
                                const std::optional<std::string>& user_id,
                                const std::optional<std::string>& stored_user) {
    api::Result<void> saved;
    switch (sign_in_generation().begin_generation(started, [&] {
        bool stored = false;
        saved = save_sign_in(data_dir, tokens, user_id, stored_user, stored);
        return stored;
    })) {
        case connectors::framework::SignInGeneration::Outcome::written:
            return saved;
        case connectors::framework::SignInGeneration::Outcome::replaced:
            return std::unexpected(other(std::string(sign_in_generation().signed_in_since(started)
                                                         ? upkeep::kSignInReplaced
                                                         : upkeep::kSignInReplacedFromCloud)));
        case connectors::framework::SignInGeneration::Outcome::ended:
            break;
    }
    return std::unexpected(generation_ended());
}

api::Result<FacebookAccountDetails> login_with_browser(const std::filesystem::path& data_dir,
                                                       const support::http::ClientFactory& http) {
    std::uint64_t started = sign_in_generation().current();
    auto brokered = broker::acquire_tokens_brokered(data_dir, user_store::kProvider, http);
    if (!brokered)
        return std::unexpected(from_broker(std::move(brokered.error())));
    const types::FacebookTokenSet tokens{brokered->access_token, brokered->expires_at_unix,
                                         brokered->scope};
    // Whose set it is decides what of the stored state it keeps; a user that cannot be read is
    // not known to be the one signed in before.
    std::optional<std::string> user_id;
    if (auto identity = api::fetch_user_identity(tokens.access_token, http))
        user_id = std::move(identity->id);
    if (auto saved = store_sign_in(started, data_dir, tokens, user_id, stored_user(data_dir, http));
        !saved)
        return std::unexpected(std::move(saved.error()));
    // The first refresh writes the new account's Page tokens and cache in the new generation.
    return full_refresh_in_generation(started, tokens.access_token, data_dir, http);
}

namespace {

// Each held Page's own sync, in the flow's generation.
PageSync sync_in_generation(const support::http::ClientFactory& http) {
    return
        [&http](std::uint64_t started, const std::filesystem::path& dir, std::string_view page_id) {
            return sync_account_in_generation(started, dir, page_id, http);
        };
}

// The Page-only refresh of a Page-only session; otherwise `signed_in` with the user token set
// (renewed when due) and the generation the flow started in.
api::Result<FacebookAccountDetails> run_session(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const std::function<api::Result<FacebookAccountDetails>(
        std::uint64_t, const types::FacebookTokenSet&)>& signed_in) {
    const std::uint64_t started = sign_in_generation().current();
    if (is_page_only_session(data_dir))
        return page_only_refresh_with(started, data_dir, sync_in_generation(http), http);
    auto user = valid_tokens(http);
    if (!user)
        return std::unexpected(std::move(user.error()));
    return signed_in(started, *user);
}

}  // namespace

api::Result<FacebookAccountDetails> sync_full_details(const std::filesystem::path& data_dir,
                                                      const support::http::ClientFactory& http) {
    return run_session(data_dir, http,
                       [&](std::uint64_t started, const types::FacebookTokenSet& user) {
                           return refresh_or_forget(started, user, data_dir, http);
                       });
}

api::Result<FacebookAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http) {
    return run_session(
        data_dir, http,
        [&](std::uint64_t started,
            const types::FacebookTokenSet& user) -> api::Result<FacebookAccountDetails> {
            if (auto primary = store::load_page_token(); primary && *primary) {
                const std::string page_id = (*primary)->page_id;
                auto loaded = cache::load(data_dir);
                if (!loaded)
                    return std::unexpected(types::other(std::move(loaded.error())));
                types::FacebookCache read = std::move(*loaded);
                auto synced = sync_account_in_generation(started, data_dir, page_id, http);
                if (synced) {
                    read.accounts.insert_or_assign(page_id, std::move(*synced));
                    auto details = refreshed_details(started, data_dir, read, page_id);
                    if (!details)
                        return std::unexpected(std::move(details.error()));
                    if (*details)
                        return std::move(**details);
                } else if (synced.error().kind == FacebookErrorKind::NotConnected) {
                    // Disconnected meanwhile: no full refresh either.
                    return std::unexpected(std::move(synced.error()));
                }
            }
            return refresh_or_forget(started, user, data_dir, http);
        });
}

bool is_page_only_session(const std::filesystem::path& data_dir) {
    auto user = user_store::load_tokens();
    if (!user || *user)
        return false;
    return !held_page_ids(data_dir).empty();
}

std::vector<std::string> held_page_ids(const std::filesystem::path& data_dir) {
    // A refused ledger holds no Page for this: the cache's records stand, as without one.
    std::vector<std::string> ids =
        pulled_pages::load(data_dir).value_or(std::vector<std::string>{});
    if (auto primary = store::load_page_token(); primary && *primary)
        add_once(ids, (*primary)->page_id);
    std::erase_if(ids, [](const std::string& id) {
        auto token = store::load_page_token_for(id);
        return !token || !*token;
    });
    return ids;
}

api::Result<FacebookAccountDetails> page_only_refresh_with(
    std::uint64_t started, const std::filesystem::path& data_dir, const PageSync& sync_page,
    const support::http::ClientFactory& http) {
    const std::vector<std::string> held = held_page_ids(data_dir);
    if (held.empty())
        return std::unexpected(not_connected());
    // Each synced Page's record, under the id it is held by.
    std::vector<std::pair<std::string, types::FacebookAccountRecord>> synced;
    std::optional<FacebookError> first_error;
    for (const auto& id : held) {
        auto record = sync_page(started, data_dir, id);
        if (record)
            synced.emplace_back(id, std::move(*record));
        else if (!first_error)
            first_error = std::move(record.error());
    }
    if (synced.empty())
        return std::unexpected(std::move(*first_error));
    // A generation ended meanwhile took the synced records with it.
    if (sign_in_generation().ended_since(started))
        return std::unexpected(generation_ended());

    auto loaded = cache::load(data_dir);
    if (!loaded)
        return std::unexpected(types::other(std::move(loaded.error())));
    types::FacebookCache& cache = *loaded;
    // A newer sign-in made meanwhile kept the synced records out of the file: the refresh goes on
    // with them as it read them.
    if (sign_in_generation().current() != started) {
        for (const auto& [id, record] : synced)
            cache.accounts.insert_or_assign(id, record);
    }
    cache.managed_pages.clear();
    for (const auto& [id, record] : synced) {
        auto it = cache.accounts.find(record.page_id);
        if (it == cache.accounts.end())
            continue;
        cache.managed_pages.push_back(types::FacebookPageSummary{
            .page_id = it->second.page_id,
            .name = it->second.name,
            .username = it->second.username,
            .picture_url = it->second.picture_url,
            .category = std::nullopt,
        });
    }
    const auto primary = views::primary_page_id(cache);
    if (!primary)
        return std::unexpected(other("A synced Facebook Page is missing from the local cache."));
    // The primary Page's newest conversations, read outside the lock.
    std::map<std::string, types::FacebookPostComments> conversations;
    if (auto it = cache.accounts.find(*primary); it != cache.accounts.end()) {
        if (auto token = store::load_page_token_for(*primary); token && *token)
            conversations =
                read_recent_conversations((*token)->access_token, it->second.posts, http);
    }
    // Read again under the lock, so only this refresh's own parts change: the managed list, and
    // of the threads only those just read (one saved meanwhile for another post stays).
    if (auto saved = update_cache_in_generation(started, data_dir,
                                                [&](types::FacebookCache& fresh) {
                                                    fresh.managed_pages = cache.managed_pages;
                                                    merge_conversations(fresh.post_comments,
                                                                        std::move(conversations));
                                                });
        !saved)
        return std::unexpected(std::move(saved.error()));
    auto details = refreshed_details(started, data_dir, cache, *primary);
    if (!details)
        return std::unexpected(std::move(details.error()));
    if (*details)
        return std::move(**details);
    return std::unexpected(other(fmt::format(
        "Facebook Page id {} was synced but is missing from the local cache.", *primary)));
}

api::Result<FacebookAccountDetails> page_only_refresh(const std::filesystem::path& data_dir,
                                                      const support::http::ClientFactory& http) {
    return page_only_refresh_with(sign_in_generation().current(), data_dir,
                                  sync_in_generation(http), http);
}

connectors::framework::SignInGeneration& sign_in_generation() {
    return connectors::framework::generation_of<&sign_in_generation, &cache::cache_lock>();
}

api::Result<void> write_in_generation(std::uint64_t started,
                                      const std::function<api::Result<void>()>& write) {
    return upkeep::write_if_current(generation_writes(), started, write);
}

std::optional<FacebookError> generation_gone(std::uint64_t started) {
    return upkeep::generation_gone(generation_writes(), started);
}

api::Result<std::optional<FacebookAccountDetails>> refreshed_details(
    std::uint64_t started, const std::filesystem::path& data_dir, const types::FacebookCache& read,
    std::string_view page_id) {
    auto cached = views::details_from_cache(data_dir, page_id);
    if (sign_in_generation().ended_since(started))
        return std::unexpected(generation_ended());
    if (sign_in_generation().current() != started)
        return views::details_from_cache_value(read, page_id);
    if (!cached)
        return std::unexpected(types::other(std::move(cached.error())));
    return std::move(*cached);
}

api::Result<void> update_cache_in_generation(
    std::uint64_t started, const std::filesystem::path& data_dir,
    const std::function<void(types::FacebookCache&)>& change) {
    return write_in_generation(started, [&]() -> api::Result<void> {
        if (auto saved = cache::apply(data_dir, change); !saved)
            return std::unexpected(other(std::move(saved.error())));
        return {};
    });
}

api::Result<void> disconnect(const std::filesystem::path& data_dir) {
    return sign_in_generation().end_generation([&] { return remove_stored(data_dir); });
}

api::Result<void> start_from_nothing(const std::filesystem::path& data_dir) {
    return forget_account(data_dir);
}

}  // namespace brindlecove::connectors::facebook::flow
