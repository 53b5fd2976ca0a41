#include "connectors/framework/token.hpp"

namespace brindlecove::connectors::framework::token {

health::TokenExpiryState expiry_state(std::optional<std::int64_t> expires_at, std::int64_t now) {
    using health::TokenExpiryState;
    if (!expires_at.has_value()) {
        return TokenExpiryState::NoToken;
    }
    if (*expires_at <= now) {
        return TokenExpiryState::Expired;
    }
    // expires_at > now here, so the subtraction cannot overflow for any clock reading.
    if (*expires_at - kExpiringSoonSecs <= now) {
        return TokenExpiryState::ExpiringSoon;
    }
    return TokenExpiryState::Valid;
}

}  // namespace brindlecove::connectors::framework::token
