#pragma once

// The token upkeep every refreshable connector shares: the stored set or "not connected", the
// access token to use (the stored one while now is before its expiry, else a renewed one) and
// the renewal on demand. The connector brings how its set is loaded and renewed; `Tokens` has
// the members `access_token` (text) and `expires_at` (Unix seconds).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace brindlecove::connectors::framework::token_upkeep {

template <class Tokens, class Error>
struct Steps {
    // The stored set; none when nothing is stored.
    std::function<std::expected<std::optional<Tokens>, Error>()> load;
    // The connector's NotConnected error.
    std::function<Error()> not_connected;
    // Renews `stored`; the renewed set is already stored.
    std::function<std::expected<Tokens, Error>(const Tokens& stored)> renew;
};

// The stored set; NotConnected when nothing is stored, a load failure unchanged.
template <class Tokens, class Error>
std::expected<Tokens, Error> stored_tokens(const Steps<Tokens, Error>& steps) {
    auto loaded = steps.load();
    if (!loaded)
        return std::unexpected(std::move(loaded.error()));
    if (!*loaded)
        return std::unexpected(steps.not_connected());
    return std::move(**loaded);
}

// The stored access token while `now` is before the stored expiry (no earlier renewal), else
// the renewed set's.
template <class Tokens, class Error>
std::expected<std::string, Error> ensure_valid_access_token(const Steps<Tokens, Error>& steps,
                                                            std::int64_t now) {
    auto stored = stored_tokens(steps);
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (now < stored->expires_at)
        return std::move(stored->access_token);
    auto renewed = steps.renew(*stored);
    if (!renewed)
        return std::unexpected(std::move(renewed.error()));
    return std::move(renewed->access_token);
}

// Renews the stored set whatever its expiry.
template <class Tokens, class Error>
std::expected<void, Error> force_refresh(const Steps<Tokens, Error>& steps) {
    auto stored = stored_tokens(steps);
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (auto renewed = steps.renew(*stored); !renewed)
        return std::unexpected(std::move(renewed.error()));
    return {};
}

}  // namespace brindlecove::connectors::framework::token_upkeep
