#pragma once

// The X connector's sign-in, token upkeep, account read and disconnect, called by the X
// commands and the connector adapter. Every operation blocks its worker thread; `http` makes
// the client of every request.
//
// The connector's stored state (the token item and x_cache.json) belongs to one sign-in
// generation: every write of a flow runs under the connector's write lock and only while the
// generation the flow started in is current. A sign-in's save begins a new generation and a
// disconnect ends it, both under the same lock. So a sync or renewal still on the network when
// the user signs in again or disconnects writes nothing afterwards: overtaken by a sign-in it
// still answers what it read, after a disconnect it answers NotConnected (see
// connectors/framework/token_upkeep.hpp).
//
// X rotates refresh tokens and accepts each one once, so renewals run one at a time in the
// process's renewal lane for `x`: a renewal that waited behind another one that started from the
// same stored set takes the set that one stored instead of spending the refresh token again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "connectors/framework/sign_in_generation.hpp"
#include "connectors/x/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::x::flow {

template <class T>
using Result = std::expected<T, types::XError>;

// The process's X sign-in generation and its write lock.
connectors::framework::SignInGeneration& sign_in_generation();

// The current time in whole Unix seconds; 0 for a clock before 1970.
std::int64_t now_unix(const support::Clock& clock = support::system_clock());

// The interactive sign-in: settings, the PKCE pair, the browser road over the callback server,
// the code exchange, the token set stored, then the first account read. A failing read leaves
// the new set stored. Callers hold the sign-in slot.
Result<types::XAccountDetails> login_with_browser(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The stored set (NotConnected "No X session is stored." without one), renewed first once now
// has reached its expiry, then the account read. X's refusal (AuthorizationRequired) of the
// renewal or of a read deletes the stored set, and so does an expired set without refresh
// token; every other failure keeps it.
Result<types::XAccountDetails> fetch_full_details_with_valid_token(
    const std::filesystem::path& data_dir, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The profile and the recent posts of its id, the snapshot assembled and x_cache.json replaced
// with it. A failed read writes nothing; nothing is deleted on this road.
Result<types::XAccountDetails> refresh_and_cache_details(
    std::string_view access_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Renews the stored set whatever its expiry and stores the renewal; a refusal, or a set
// without refresh token, deletes it.
Result<void> force_refresh(const support::http::ClientFactory& http,
                           const support::Clock& clock = support::system_clock());

// Ends the generation: the token item, then x_cache.json (the first failure ends it with Other; a
// missing item or file counts as removed). Nothing is revoked at X.
Result<void> disconnect(const std::filesystem::path& data_dir);

}  // namespace brindlecove::connectors::x::flow
