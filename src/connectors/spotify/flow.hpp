#pragma once

// The Spotify connector's sign-in, token upkeep and snapshot refresh, called by the Spotify
// commands and the connector adapter. Every operation blocks its worker thread; `http` makes
// the clients of every request (the cloud's and Spotify's).
//
// Every local write of a flow (the token set, the cache file and its identity-map pairing, the
// deletion of a refused set) runs only while the generation the flow started in is current: a
// sign-in's save begins a new generation and a disconnect ends it, so a sync, restore or renewal
// still waiting on the network when either happened writes nothing back. Overtaken by a sign-in
// it still answers what it read; after a disconnect it answers NotConnected (see
// connectors/framework/token_upkeep.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "connectors/framework/sign_in_generation.hpp"
#include "connectors/spotify/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::spotify::flow {

template <class T>
using Result = std::expected<T, types::SpotifyError>;

// The process's Spotify sign-in generation.
connectors::framework::SignInGeneration& sign_in_generation();

// The current time in whole Unix seconds; 0 for a clock before 1970.
std::int64_t now_unix(const support::Clock& clock = support::system_clock());

// Sign-in through the cloud's broker, then the first snapshot. The brokered set is stored as
// the cloud gives it; a failing snapshot (a refusal included) leaves it stored. Callers hold
// the sign-in slot.
Result<types::SpotifyAccountDetails> login_with_browser(const std::filesystem::path& data_dir,
                                                        const support::http::ClientFactory& http);

// The access token to use: the stored one while now is before its expiry, else renewed cloud
// first (a local renewal only with SPOTIFY_CLIENT_SECRET). NotConnected when nothing is stored.
Result<std::string> ensure_valid_access_token(const support::http::ClientFactory& http);

// Renews the stored set whatever its expiry.
Result<void> force_refresh(const support::http::ClientFactory& http);

// The snapshot from the Web API (the cached one supplying failed sections), stamped with now
// and written to the cache. A failed read leaves the cache as it was.
Result<types::SpotifyAccountDetails> refresh_and_cache_details(
    const std::string& access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http);

// Token upkeep, then the snapshot; when the Web API refuses the token the stored set is
// deleted.
Result<types::SpotifyAccountDetails> sync_full_details(const std::filesystem::path& data_dir,
                                                       const support::http::ClientFactory& http);

// The restore: token upkeep, then the cached snapshot when there is one, else as
// `sync_full_details`.
Result<types::SpotifyAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http);

// Forgets the sign-in locally, in this order: the stored set, the identity-map pairing, the
// cache file. A failure of the first or the last is Other with its message (after the first,
// nothing else is done). Nothing is revoked at Spotify or the cloud.
Result<void> disconnect(const std::filesystem::path& data_dir);

// The connector's fresh start, as its disconnect runs it after removing the set: forgets what the
// desktop keeps of the account the connector's state belongs to, beside its token set (the
// identity-map pairing and the snapshot cache). The caller runs it under the connector's write
// lock, in the step that stores a set of another account.
Result<void> start_from_nothing(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::spotify::flow
