#pragma once

// The Facebook Pages connector's sign-in flow: its generation (which sign-in the stored state
// belongs to), the sign-in that begins a new one and the disconnect that ends it. A flow's writes
// run only in the generation it started in: once a newer sign-in has begun one, the flow writes
// nothing (not the user token, the Page tokens, the ledger, the caches or the pairing) and
// answers what it read; once the generation has ended, it writes nothing and answers NotConnected.
//
// The disconnect forgets everything the connector stored: the user token, the identity-map
// pairing, the primary and every keyed Page token, the Page ledger, facebook_cache.json and
// facebook_messenger_cache.json. It moves the sign-in generation on and removes all of it
// under the cache lock, so a flow that started before it writes nothing back. Nothing is
// revoked at Facebook or the cloud. A sign-in of a user not known to be the paired one removes
// the same in the step that stores its set, all but the user token it replaces.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/facebook/api.hpp"
#include "connectors/framework/broker/broker.hpp"
#include "connectors/framework/sign_in_generation.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook::flow {

// The process's Facebook sign-in generation, guarded by the cache lock.
connectors::framework::SignInGeneration& sign_in_generation();

// One local write of a flow that started in generation `started` (tokens, ledger, caches, the
// pairing): run under the cache lock while that generation is current, answering its result.
// Once a newer sign-in has begun a generation nothing runs and the answer is success: what that
// sign-in stored stays, and the flow goes on to answer what it read. Once the generation has ended
// nothing runs and the answer is NotConnected. `write` must not take the cache lock itself (use
// `cache::apply`, not `cache::update`) and must not wait on the network.
api::Result<void> write_in_generation(std::uint64_t started,
                                      const std::function<api::Result<void>()>& write);

// What a renewal of a flow that started in `started` answers once that generation is no longer
// current (NotConnected after an end, Other naming the replaced sign-in after a newer one); none
// while it is current.
std::optional<types::FacebookError> generation_gone(std::uint64_t started);

// facebook_cache.json's load-change-save as one such write; a failed save is Other with its
// text.
api::Result<void> update_cache_in_generation(
    std::uint64_t started, const std::filesystem::path& data_dir,
    const std::function<void(types::FacebookCache&)>& change);

// The details a refresh that started in `started` answers for `page_id`: the cache's while that
// generation is current; once a newer sign-in has replaced it (and the refresh's writes were
// dropped), those of `read`, the cache as the refresh read it; NotConnected once the generation has
// ended. None when the Page has no record.
api::Result<std::optional<types::FacebookAccountDetails>> refreshed_details(
    std::uint64_t started, const std::filesystem::path& data_dir, const types::FacebookCache& read,
    std::string_view page_id);

// The user the identity-map pairing names; none while it names nobody (no pairing, or one a
// sign-in recorded as not read yet).
std::optional<std::string> paired_user(const std::filesystem::path& data_dir);

// The one place the connector pairs, at its first good read of the user (the sign-in's read, the
// refresh of a user not read yet, the user identity command): pairs `user_id`, or, when it could
// not be read, marks the pairing as not known yet. Run under the connector's write lock, in the
// generation the read belongs to.
void pair_user(const std::filesystem::path& data_dir, const std::optional<std::string>& user_id);

// The connector's error for a broker failure, with the broker's message.
types::FacebookError from_broker(connectors::framework::broker::BrokerError error);

// The sign-in's save of the user token set `tokens` of the user `user_id` (none when the user
// could not be read), as one step under the cache lock while `started` is current; `started`
// becomes the new generation, in which the sign-in goes on. The user signed in before is the one
// the pairing names, or where it names nobody (no pairing, or one not read yet) `stored_user`,
// the user Graph named for the stored user token. A set not known to be that user's (another
// user, or one not read) starts from nothing: the step removes what was derived from the account
// before it as the disconnect does (the pairing, the primary and every keyed Page token, the
// ledger, both caches), the user token replaced rather than deleted. The same user's own set
// keeps all of it. The user read is then paired.
// A failed save stores and removes nothing and answers Other with the store's text. A removal
// that fails is answered as in the disconnect; the new set stays stored and nobody is paired, so
// the next sign-in removes the rest. Overtaken by a newer generation: nothing stored, Other with
// token_upkeep::kSignInReplaced when another sign-in began it, kSignInReplacedFromCloud when
// only credentials from the cloud did; by a disconnect: NotConnected.
api::Result<void> store_sign_in(std::uint64_t& started, const std::filesystem::path& data_dir,
                                const types::FacebookTokenSet& tokens,
                                const std::optional<std::string>& user_id,
                                const std::optional<std::string>& stored_user = std::nullopt);

// Sign-in through the cloud's broker, then the full refresh. The brokered token is stored with
// its expiry unchanged (a refresh token is dropped) by `store_sign_in`, for the user Graph names
// for it (GET /me), beginning a new generation in which the refresh writes; a failing refresh
// leaves it stored. Where no pairing names the user signed in before, Graph is asked who the stored
// user token's user is. Callers hold the sign-in slot.
api::Result<types::FacebookAccountDetails> login_with_browser(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http);

// A Page-only session syncs its held Pages; otherwise the user token (renewed when due) runs
// the full refresh. A refresh ending in AuthorizationRequired deletes the user token, never the
// Page tokens; a renewal's reconnect answer deletes nothing.
api::Result<types::FacebookAccountDetails> sync_full_details(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http);

// The restore: as `sync_full_details`, but with a user token it first tries the quick path of
// syncing the primary Page alone and answering its details from the cache.
api::Result<types::FacebookAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http);

// No user token stored (and it could be read) but at least one held Page.
bool is_page_only_session(const std::filesystem::path& data_dir);

// The ledger's ids in order, then the primary Page's when not listed, keeping those whose token
// is stored.
std::vector<std::string> held_page_ids(const std::filesystem::path& data_dir);

// One held Page's sync, for a flow that started in sign-in generation `started`.
using PageSync = std::function<api::Result<types::FacebookAccountRecord>(
    std::uint64_t started, const std::filesystem::path& data_dir, std::string_view page_id)>;

// Syncs every held Page with `sync_page`, makes the synced Pages the managed list, refreshes the
// primary Page's conversations and answers its details. Never checks permissions or discovers
// Pages. Nothing held: NotConnected; no Page synced: the first sync's error. Its writes are made
// only while the generation `started` is current: replaced by a newer sign-in, it writes nothing
// and answers what it synced; ended, NotConnected.
api::Result<types::FacebookAccountDetails> page_only_refresh_with(
    std::uint64_t started, const std::filesystem::path& data_dir, const PageSync& sync_page,
    const support::http::ClientFactory& http);
api::Result<types::FacebookAccountDetails> page_only_refresh(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http);

// In order: the user token and the primary Page token (a failure of either ends the disconnect
// with Other and the secret store's text, the later steps undone; the identity-map pairing is
// cleared between them), then the keyed token of every Page id of the cache and of the ledger,
// each one tried. When every Page token is gone, the ledger and both caches are removed (the
// first failure ends it with Other). When some remain, the ledger is rewritten with the ids
// still held, both caches are still removed, and the answer is Other with the first failed
// deletion's text, so that a second disconnect retries them. Items and files already gone count
// as removed.
api::Result<void> disconnect(const std::filesystem::path& data_dir);

// The connector's fresh start, as the disconnect runs it after removing the user token: forgets
// everything derived from the account the stored state belongs to (the pairing, the primary and
// every keyed Page token, the ledger, both caches). The caller runs it under the connector's write
// lock, in the step that stores a user token set of another account.
api::Result<void> start_from_nothing(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::facebook::flow
