#pragma once

// A connector's token set in the secret store: one item per provider (namespace = the provider
// key, account `oauth_tokens`) holding the set's compact JSON text. Failures are one line of
// text (a read's and a can_save's with whether the keyring is locked); each connector wraps them
// in its own error, whose `locked` keeps that state.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "runtime/keyring_failure.hpp"
#include "runtime/secure_store.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::framework::token_store {

inline constexpr std::string_view kAccount = "oauth_tokens";

namespace messages {
// Followed by the JSON reader's description.
inline constexpr std::string_view kParseFailed = "failed to parse stored tokens: ";
}  // namespace messages

// Why a read, or the question whether a set could be stored, failed: the message, and whether the
// keyring holding the set (or taking a new one) is locked.
using Failure = runtime::KeyringFailure;

// The connector's error that `other` makes of a failure of the secret store, the keyring's locked
// state kept in the error's `locked`.
template <class E>
E failed(const runtime::secure_store::SecureStoreError& failure, E (*other)(std::string)) {
    E error = other(failure.message());
    error.locked = failure.locked;
    return error;
}

// The same of a failure of this store's.
template <class E>
E failed(Failure failure, E (*other)(std::string)) {
    E error = other(std::move(failure.message));
    error.locked = failure.locked;
    return error;
}

// The stored set; none when no item is stored. A read failure answers the secret store's
// message (and its locked state), an item that is not a T "failed to parse stored tokens: {}".
template <class T>
std::expected<std::optional<T>, Failure> load(std::string_view provider) {
    auto stored = runtime::secure_store::load(provider, kAccount);
    if (!stored)
        return std::unexpected(Failure{stored.error().message(), stored.error().locked});
    if (!*stored)
        return std::optional<T>{};
    auto set = support::json::from_text<T>(**stored);
    if (!set)
        return std::unexpected(
            Failure{fmt::format("{}{}", messages::kParseFailed, set.error().to_string())});
    return std::optional<T>(std::move(*set));
}

// Replaces the stored set; a failure answers the secret store's message (and its locked state).
template <class T>
std::expected<void, Failure> save(std::string_view provider, const T& tokens) {
    if (auto stored =
            runtime::secure_store::store(provider, kAccount, support::json::to_text(tokens));
        !stored)
        return std::unexpected(Failure{stored.error().message(), stored.error().locked});
    return {};
}

// The same two, a failure answered as the connector's error that `other` makes of the message,
// the keyring's locked state kept in the error's `locked`.
template <class T, class E>
std::expected<std::optional<T>, E> load(std::string_view provider, E (*other)(std::string)) {
    auto loaded = load<T>(provider);
    if (!loaded) {
        return std::unexpected(failed(std::move(loaded).error(), other));
    }
    return std::move(*loaded);
}

template <class T, class E>
std::expected<void, E> save(std::string_view provider, const T& tokens, E (*other)(std::string)) {
    if (auto saved = save(provider, tokens); !saved) {
        return std::unexpected(failed(std::move(saved).error(), other));
    }
    return {};
}

// Removes the stored set; nothing stored is success. A failure answers the secret store's
// message (and its locked state).
std::expected<void, Failure> remove(std::string_view provider);

// The same, a failure answered as the connector's error that `other` makes of the message, the
// keyring's locked state kept in the error's `locked`.
template <class E>
std::expected<void, E> remove(std::string_view provider, E (*other)(std::string)) {
    if (auto removed = remove(provider); !removed) {
        return std::unexpected(failed(std::move(removed).error(), other));
    }
    return {};
}

// Whether a set could be stored now, storing nothing: a sign-in asks it before it opens the
// provider's page, so that none is made that could not be kept (a locked keyring answers its
// message and `locked`).
std::expected<void, Failure> can_save(std::string_view provider);
// The same asked of `store` instead of the process's secret store.
std::expected<void, Failure> can_save(const runtime::secure_store::SecureStore& store,
                                      std::string_view provider);

template <class E>
std::expected<void, E> can_save(std::string_view provider, E (*other)(std::string)) {
    if (auto writable = can_save(provider); !writable) {
        return std::unexpected(failed(std::move(writable).error(), other));
    }
    return {};
}

}  // namespace brindlecove::connectors::framework::token_store
