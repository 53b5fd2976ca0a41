#pragma once

// Keeping the signed-in Facebook user's token usable: renewed before use once it is within
// three days of its stored expiry, or on demand. A renewal asks Brindlecove Cloud first and
// trades the token at Meta's token endpoint only when the build has the app secret and the
// cloud failed for a reason a local exchange can fix (cloud::token_refresh). A reconnect answer
// of the cloud path deletes nothing; a local exchange that Facebook refuses (code 190) deletes
// the stored user token at once.

#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/facebook/api.hpp"
#include "connectors/facebook/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook::flow {

// A stored token is used unchanged while now < expires_at - this.
inline constexpr std::int64_t kRenewalWindowSeconds = 259'200;

inline constexpr std::string_view kNoSession = "No Facebook session is stored.";

// NotConnected "No Facebook session is stored.".
types::FacebookError not_connected();

// The permissions the user token is asked for, comma-joined.
std::string requested_scope();

// Renews `stored` cloud first; the renewed set is already saved.
api::Result<types::FacebookTokenSet> refresh_stored_tokens(
    const types::FacebookTokenSet& stored, const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Whether `expires_at` is far enough away (saturating: an outside expiry never wraps).
bool usable_unchanged(std::int64_t expires_at, const support::Clock& clock);

// The user token set to use, renewed first when due. NotConnected when none is stored.
api::Result<types::FacebookTokenSet> valid_tokens(
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The access token of that set.
api::Result<std::string> ensure_valid_access_token(
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// Renews the stored user token whatever its expiry. With no user token but a primary Page
// token (a Page-only session) it succeeds at once; with neither, NotConnected.
api::Result<void> force_refresh(const support::http::ClientFactory& http,
                                const support::Clock& clock = support::system_clock());

}  // namespace brindlecove::connectors::facebook::flow
