#pragma once

// The Instagram connector's sign-in, sync and token upkeep, called by the Instagram commands and
// the connector adapter. Every operation blocks its worker thread; `http` makes the clients of
// every request (the cloud's and Meta's). The account is found through the Facebook Pages
// connector's primary Page: the Graph names the Instagram professional account linked to it.
//
// The connector's local writes (the token set, the cache and with it the identity-map pairing)
// belong to a sign-in generation: every write of a flow runs under the connector's write lock
// and only while the generation the flow started in is current. A sign-in's save begins a new
// generation and a disconnect ends it, both under the same lock, so a flow that was still
// waiting on the network (a sync, the broker, a renewal) writes nothing afterwards: overtaken by
// a sign-in it still answers what it read, after a disconnect it answers NotConnected (see
// connectors/framework/token_upkeep.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "connectors/framework/sign_in_generation.hpp"
#include "connectors/instagram/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::instagram::flow {

template <class T>
using Result = std::expected<T, types::InstagramError>;

// The process's Instagram sign-in generation and its write lock.
connectors::framework::SignInGeneration& sign_in_generation();

// A stored token this close to its expiry, or closer, is renewed before a sync.
inline constexpr std::int64_t kRenewalWindowSeconds = 259'200;

// Sign-in through the cloud's broker, then the first sync. The brokered token is stored as the
// cloud gives it (its expiry unchanged, its refresh token dropped); a failing first sync leaves
// it stored. Callers hold the sign-in slot.
Result<types::InstagramAccountDetails> login_with_browser(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The sync proper with `access_token`: the primary Page's linked account, its profile and its
// latest media (at most 25), or, without a usable primary Page or a linked account, the
// permission notice; then the cache written whole. A failed read writes nothing.
Result<types::InstagramAccountDetails> refresh_and_cache_details(
    const std::string& access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Renews `stored` cloud first (locally only with INSTAGRAM_META_APP_SECRET); the renewed set is
// already stored.
Result<types::InstagramTokenSet> refresh_stored_tokens(
    const types::InstagramTokenSet& stored, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Token upkeep (a renewal within three days of the expiry), then the sync; when Meta refuses the
// token the stored set is deleted. NotConnected when nothing is stored.
Result<types::InstagramAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Renews the stored set whatever its expiry. No sync runs.
Result<void> force_refresh(const support::http::ClientFactory& http,
                           const support::Clock& clock = support::system_clock());

// Forgets the sign-in locally, in this order: the stored set, the identity-map pairing, the
// cache file. The first failure ends it (Other with that step's message). Nothing is revoked at
// Meta or the cloud.
Result<void> disconnect(const std::filesystem::path& data_dir);

// The connector's fresh start, as its disconnect runs it after removing the set: forgets what the
// desktop keeps of the account the connector's state belongs to, beside its token set (the
// identity-map pairing and the account cache). The caller runs it under the connector's write lock,
// in the step that stores a set of another account.
Result<void> start_from_nothing(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::instagram::flow
