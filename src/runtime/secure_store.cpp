/*
 * Loads, stores and removes secrets through a platform backend and translates the backend's
 * failures into SecureStoreError. Each SecureStore operation first calls addressed, which checks
 * the names and the backend and builds the item's address; the backend is asked only if that
 * succeeds. An item that does not exist is a normal outcome for load and remove, recognised by the
 * text of the failure. The free functions at the end build a short-lived SecureStore around the
 * backend held by services() for each call.
 */
#include "runtime/secure_store.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "runtime/services.hpp"

namespace brindlecove::runtime::secure_store {

namespace {

// For refusals decided here, before the backend is asked; the error's third member, which failed()
// fills in, keeps its default.
SecureStoreError failure(SecureStoreErrorKind kind, std::string detail) {
    return SecureStoreError{kind, std::move(detail)};
}

}  // namespace

// Translates a backend failure: `kind` says which operation failed, and the third member records
// whether the cause was a locked store, which the kind alone would lose. Only the description is
// moved out, so reading failure.kind afterwards is fine.
SecureStoreError failed(SecureStoreErrorKind kind, platform::SecretFailure failure) {
    return SecureStoreError{kind, std::move(failure.description),
                            failure.kind == platform::SecretFailureKind::Locked};
}

std::string SecureStoreError::message() const {
    switch (kind) {
        case SecureStoreErrorKind::Unavailable:
            return fmt::format("secure storage unavailable: {}", detail);
        case SecureStoreErrorKind::ReadFailed:
            return fmt::format("secure storage read failed: {}", detail);
        case SecureStoreErrorKind::WriteFailed:
            return fmt::format("secure storage write failed: {}", detail);
        case SecureStoreErrorKind::DeleteFailed:
            return fmt::format("secure storage delete failed: {}", detail);
    }
    // Reached only when kind holds none of the values handled above. With no default case in the
    // switch, a compiler can warn when a new kind lacks its text.
    return fmt::format("secure storage failed: {}", detail);
}

// Builds the address under which the backend finds a secret. The namespace is prefixed with
// kAppIdentifier and a dot, so changing either the identifier or this format makes secrets stored
// earlier unreachable. An empty namespace is accepted, an empty account is not; bad names are
// reported as Unavailable.
Result<platform::SecretEntry> entry(std::string_view name_space, std::string_view account) {
    if (account.empty()) {
        return std::unexpected(
            failure(SecureStoreErrorKind::Unavailable, "the account must not be empty"));
    }
    // The store's attributes are C strings: a NUL would address a different item.
    if (account.find('\0') != std::string_view::npos) {
        return std::unexpected(failure(SecureStoreErrorKind::Unavailable,
                                       "the account must not contain a NUL character"));
    }
    if (name_space.find('\0') != std::string_view::npos) {
        return std::unexpected(failure(SecureStoreErrorKind::Unavailable,
                                       "the namespace must not contain a NUL character"));
    }
    return platform::SecretEntry{fmt::format("{}.{}", kAppIdentifier, name_space),
                                 std::string(account)};
}

// Reduces a description to lower-case ASCII letters and digits, so that spacing, punctuation and
// case do not matter when it is searched: "No such file or directory (os error 2)" becomes
// "nosuchfileordirectoryoserror2".
std::string normalize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
        }
    }
    return out;
}

bool is_missing_entry(const platform::SecretFailure& failure) {
    // Only Platform failures are judged by their text. A locked store must never pass for a
    // missing item, or load would answer that no secret exists.
    if (failure.kind != platform::SecretFailureKind::Platform)
        return false;
    const std::string normalized = normalize(failure.description);
    // A substring search, since the description may carry more text around the phrase, such as an
    // error number.
    return normalized.find("itemnotfound") != std::string::npos ||
           normalized.find("nosuchfileordirectory") != std::string::npos;
}

// A null backend is accepted here and reported by addressed at each operation.
SecureStore::SecureStore(std::shared_ptr<platform::SecretBackend> backend)
    : backend_(std::move(backend)) {}

Result<platform::SecretEntry> SecureStore::addressed(std::string_view name_space,
                                                     std::string_view account) const {
    // The names are checked before the backend, so a bad account is reported as such even when no
    // store is configured. A returned item also guarantees that backend_ is not null, which is why
    // the callers use it without a check of their own.
    auto item = entry(name_space, account);
    if (item && !backend_) {
        return std::unexpected(
            failure(SecureStoreErrorKind::Unavailable, "no secret store is configured"));
    }
    return item;
}

// Three outcomes: the backend's answer, nullopt when the failure means that the item is missing,
// and ReadFailed for any other failure. Callers can thus tell "nothing saved" from "could not
// look".
Result<std::optional<std::string>> SecureStore::load(std::string_view name_space,
                                                     std::string_view account) const {
    auto item = addressed(name_space, account);
    if (!item)
        return std::unexpected(std::move(item.error()));
    auto found = backend_->lookup(*item);
    if (found)
        return std::move(*found);
    if (is_missing_entry(found.error()))
        return std::nullopt;
    return std::unexpected(failed(SecureStoreErrorKind::ReadFailed, std::move(found.error())));
}

Result<void> SecureStore::store(std::string_view name_space, std::string_view account,
                                std::string_view value) const {
    auto item = addressed(name_space, account);
    if (!item)
        return std::unexpected(std::move(item.error()));
    auto stored = backend_->store(*item, value);
    if (stored)
        return {};
    return std::unexpected(failed(SecureStoreErrorKind::WriteFailed, std::move(stored.error())));
}

Result<void> SecureStore::remove(std::string_view name_space, std::string_view account) const {
    auto item = addressed(name_space, account);
    if (!item)
        return std::unexpected(std::move(item.error()));
    auto cleared = backend_->clear(*item);
    // Removing what is already gone counts as success, so a removal can be repeated.
    if (cleared || is_missing_entry(cleared.error()))
        return {};
    return std::unexpected(failed(SecureStoreErrorKind::DeleteFailed, std::move(cleared.error())));
}

Result<void> SecureStore::can_store(std::string_view name_space, std::string_view account) const {
    auto item = addressed(name_space, account);
    if (!item)
        return std::unexpected(std::move(item.error()));
    // A refusal carries WriteFailed, the same kind store would give, so callers can handle both
    // alike.
    if (auto writable = backend_->can_store(*item); !writable)
        return std::unexpected(
            failed(SecureStoreErrorKind::WriteFailed, std::move(writable.error())));
    return {};
}

// Returned as a shared_ptr, so the SecureStore built from it keeps the backend alive until the
// call ends.
std::shared_ptr<platform::SecretBackend> backend() {
    return services()->secrets;
}

// A null backend in services() comes back as an Unavailable error through addressed, here and in
// the three functions below.
Result<std::optional<std::string>> load(std::string_view name_space, std::string_view account) {
    return SecureStore(backend()).load(name_space, account);
}

Result<void> store(std::string_view name_space, std::string_view account, std::string_view value) {
    return SecureStore(backend()).store(name_space, account, value);
}

Result<void> remove(std::string_view name_space, std::string_view account) {
    return SecureStore(backend()).remove(name_space, account);
}

Result<void> can_store(std::string_view name_space, std::string_view account) {
    return SecureStore(backend()).can_store(name_space, account);
}

}  // namespace brindlecove::runtime::secure_store
