#pragma once

// The TikTok connector's sign-in, sync and token upkeep, called by the TikTok commands, the
// connector adapter and TikTok publishing. Every operation blocks its worker thread; `http`
// makes the clients of every request (the cloud's and TikTok's).
//
// The connector's local writes (the token set, the cache, the identity-map pairing) belong to a
// sign-in generation: every write of a flow runs under the connector's write lock and only while
// the generation the flow started in is current. A sign-in's save begins a new generation and a
// disconnect ends it, both under the same lock, so a flow that was still waiting on the network
// writes nothing afterwards: overtaken by a sign-in it still answers what it read, after a
// disconnect it answers NotConnected (see connectors/framework/token_upkeep.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "connectors/framework/sign_in_generation.hpp"
#include "connectors/tiktok/publish_runner.hpp"
#include "connectors/tiktok/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::tiktok::flow {

template <class T>
using Result = std::expected<T, types::TikTokError>;

// The process's TikTok sign-in generation and its write lock.
connectors::framework::SignInGeneration& sign_in_generation();

// A sign-in's store of `tokens`, begun in generation `started` (token_upkeep::save; `started`
// moves on to the new generation): once the set is stored, in that step, the publishing runs of
// the account signed in before end (end_runs_for_account_change) and the desktop forgets what it
// kept of that account. A set that cannot be stored (the keyring locked) changes nothing.
Result<void> save_sign_in(std::uint64_t& started, const types::TikTokTokenSet& tokens,
                          const std::filesystem::path& data_dir);

// Sign-in through the cloud's broker, then the first sync. The brokered set is stored as the
// cloud gives it (no margin on its expiry); a failing first sync leaves it stored. Callers hold
// the sign-in slot.
Result<types::TikTokAccountDetails> login_with_browser(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The stored access token while now is before its expiry, else the token of the set renewed
// cloud first (already stored). NotConnected "No TikTok session is stored." without a set.
Result<std::string> ensure_valid_access_token(
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Renews the stored set whatever its expiry.
Result<void> force_refresh(const support::http::ClientFactory& http,
                           const support::Clock& clock = support::system_clock());

// Renews `stored` cloud first; TikTok's own refresh grant only when the settings load and carry
// TIKTOK_CLIENT_SECRET. The renewed set is already stored.
Result<types::TikTokTokenSet> refresh_stored_tokens(
    const types::TikTokTokenSet& stored, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The profile and the first page of videos with `access_token`, the cache written whole, then
// the account recorded in the identity map. A failed read writes nothing.
Result<types::TikTokAccountDetails> refresh_and_cache_details(
    std::string_view access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Token upkeep, then the sync; when TikTok refuses the token the stored set is deleted (the
// cache and the pairing stay).
Result<types::TikTokAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Forgets the sign-in locally, in this order: the publishing runs going end for good
// (commands::end_running_publish_runs), the stored set, the identity-map pairing, the cache
// file. A failed deletion of the set ends it. It answers once no request of those runs is under
// way any more (each is cut off). Nothing is revoked at TikTok or the cloud.
Result<void> disconnect(const std::filesystem::path& data_dir);

// Ends for good the publishing runs going, as the disconnect does, for a set of another account
// just stored (`cause`: a sign-in, a credential from the cloud): their jobs end as
// commands::stopped_state says for that cause. Called under the connector's write lock, in the
// step that stored that set, once it is stored; answers the wait, to run once the lock is
// released, until no request of those runs is under way.
std::function<void()> end_runs_for_account_change(commands::StopCause cause);

// end_runs_for_account_change for a credential "Bring my accounts" stored (the registration's
// `end_runs`).
std::function<void()> end_runs_for_pull();

// The connector's fresh start, as its disconnect runs it after removing the set: forgets what the
// desktop keeps of the account the connector's state belongs to, beside its token set (the
// identity-map pairing and the account cache). The caller runs it under the connector's write lock,
// in the step that stores a set of another account.
Result<void> start_from_nothing(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::tiktok::flow
