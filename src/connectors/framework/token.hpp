#pragma once

// The expiry test of a stored token set, shared by every connector's health.

#include <cstdint>
#include <optional>

#include "connectors/framework/health.hpp"

namespace brindlecove::connectors::framework::token {

// A token with this many seconds or fewer left is expiring soon.
inline constexpr std::int64_t kExpiringSoonSecs = 300;

// Nothing stored (or unreadable) → no_token; `expires_at` at or before `now` → expired; at
// most 300 seconds left → expiring_soon; otherwise valid.
health::TokenExpiryState expiry_state(std::optional<std::int64_t> expires_at, std::int64_t now);

// The same for a token store's answer (an expected optional set with `expires_at`): a read
// failure or nothing stored is no_token.
template <class Loaded>
health::TokenExpiryState stored_expiry_state(const Loaded& loaded, std::int64_t now) {
    std::optional<std::int64_t> expires_at;
    if (loaded && *loaded)
        expires_at = (*loaded)->expires_at;
    return expiry_state(expires_at, now);
}

}  // namespace brindlecove::connectors::framework::token
