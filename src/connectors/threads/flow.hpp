#pragma once

// The Threads connector's sign-in, token upkeep, account read and disconnect, called by the
// Threads commands and the connector adapter. Every operation blocks its worker thread; `http`
// makes the client of every request.
//
// The connector's stored state (the token item and threads_cache.json) belongs to one sign-in
// generation: every write of a flow runs under the connector's write lock and only while the
// generation the flow started in is current. A sign-in's save begins a new generation and a
// disconnect ends it, both under the same lock. So a sync or renewal still on the network when
// the user signs in again or disconnects writes nothing afterwards: overtaken by a sign-in it
// still answers what it read, after a disconnect it answers NotConnected (see
// connectors/framework/token_upkeep.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "connectors/framework/sign_in_generation.hpp"
#include "connectors/threads/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::threads::flow {

template <class T>
using Result = std::expected<T, types::ThreadsError>;

// A stored token is renewed before use from this many seconds before its expiry on.
inline constexpr std::int64_t kRenewalWindowSecs = 259'200;

// The process's Threads sign-in generation and its write lock.
connectors::framework::SignInGeneration& sign_in_generation();

// The current time in whole Unix seconds; 0 for a clock before 1970.
std::int64_t now_unix(const support::Clock& clock = support::system_clock());

// Whether a token expiring at `expires_at` is renewed at `now` (now >= expires_at - 259,200,
// saturating).
bool renewal_due(std::int64_t expires_at, std::int64_t now);

// The interactive sign-in: settings, the browser road over the callback server, the code and
// long-lived exchanges, the token set stored, then the first account read. A failing read
// leaves the new set stored. Callers hold the sign-in slot.
Result<types::ThreadsAccountDetails> login_with_browser(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The stored set (NotConnected "No Threads session is stored." without one), renewed first when
// due, then the account read. Threads' refusal (AuthorizationRequired) of the renewal or of a
// read deletes the stored set; every other failure keeps it.
Result<types::ThreadsAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The profile and one page of recent threads, the snapshot assembled and threads_cache.json
// replaced with it. A failed read writes nothing.
Result<types::ThreadsAccountDetails> refresh_and_cache_details(
    std::string_view access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Renews the stored set whatever its expiry and stores the renewal; a refusal deletes it.
Result<void> force_refresh(const support::http::ClientFactory& http,
                           const support::Clock& clock = support::system_clock());

// Ends the generation: the token item, then threads_cache.json (the first failure ends it with
// Other; a missing item or file counts as removed). Nothing is revoked at Threads.
Result<void> disconnect(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::threads::flow
