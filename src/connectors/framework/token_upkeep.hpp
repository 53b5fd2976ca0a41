#pragma once

// The token upkeep every refreshable connector shares: the stored set or "not connected", the
// access token to use (the stored one while now is before its expiry, else a renewed one) and
// the renewal on demand. The connector brings how its set is loaded and renewed; `Tokens` has
// the members `access_token` (text) and `expires_at` (Unix seconds).
//
// And the local writes of that upkeep under a connector's session generation: a renewed set is
// saved, and a set the provider refused is deleted, only while the session the flow started in
// is still current. A disconnect that ended the session meanwhile wins: the late flow writes
// nothing and answers the connector's "not connected" error.
//
//   const std::uint64_t started = upkeep.session->current();
//   ... renew over the network ...
//   if (auto saved = token_upkeep::save(upkeep, started, renewed); !saved) …
//   return token_upkeep::forget_if_refused(upkeep, started, read_account(…));
//
// The secret-store item is the connector's token item (namespace = provider key, account
// `oauth_tokens`); failures of the store come back as the connector's catch-all error.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "connectors/framework/session_generation.hpp"
#include "connectors/framework/token_store.hpp"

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

template <class E>
struct Upkeep {
    std::string_view provider;   // the token item's namespace
    SessionGeneration* session;  // the connector's generation and write lock
    E (*other)(std::string message);
    E (*ended)();                       // the answer of a flow whose session ended meanwhile
    bool (*refused)(const E& failure);  // whether the provider refused the token set
};

// Runs `write` (answering std::expected<void, E>) under the write lock while `started` is the
// current generation; ended() otherwise.
template <class E, class Write>
std::expected<void, E> write_if_current(const Upkeep<E>& upkeep, std::uint64_t started,
                                        Write&& write) {
    std::expected<void, E> written;
    if (!upkeep.session->write_if_current(started, [&] { written = std::forward<Write>(write)(); }))
        return std::unexpected(upkeep.ended());
    return written;
}

// Stores `tokens` as the connector's token set while the session is current.
template <class E, class Tokens>
std::expected<void, E> save(const Upkeep<E>& upkeep, std::uint64_t started, const Tokens& tokens) {
    return write_if_current(
        upkeep, started, [&] { return token_store::save(upkeep.provider, tokens, upkeep.other); });
}

// `result` unchanged, unless it failed with a refusal: then the stored set is deleted (while
// the session is current) and the refusal answered, or other() with the store's message when
// the deletion failed.
template <class E, class T>
std::expected<T, E> forget_if_refused(const Upkeep<E>& upkeep, std::uint64_t started,
                                      std::expected<T, E> result) {
    if (result || !upkeep.refused(result.error()))
        return result;
    auto deleted = write_if_current(upkeep, started, [&]() -> std::expected<void, E> {
        if (auto removed = token_store::remove(upkeep.provider); !removed)
            return std::unexpected(upkeep.other(std::move(removed.error())));
        return {};
    });
    if (!deleted)
        return std::unexpected(std::move(deleted.error()));
    return result;
}

}  // namespace brindlecove::connectors::framework::token_upkeep
