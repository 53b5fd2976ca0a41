#pragma once

// The platform's store of small secrets (the Secret Service on Linux), as the core sees it:
// items addressed by two attributes, `service` and `account`, holding UTF-8 text.
//
// A backend answers "absent" only when it positively found that no such item exists (a search
// that succeeded and matched nothing). Every other outcome it cannot complete, such as a locked
// collection, a refused prompt, no service to talk to or a timeout, is a failure: callers rely on
// this to tell "never stored" from "cannot be read right now".
//
// Implementations may be called from any thread, never hang, and never fall back to another
// store.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecove::platform {

// The two attributes that identify an item.
struct SecretEntry {
    std::string service;
    std::string account;
};

enum class SecretFailureKind {
    // The store could not be reached or refused access: no service, denied, timed out.
    NoAccess,
    // The keyring collection that holds the item, or that a new one would go to, is locked: it
    // is there, and unlocking it (the person's login) makes it usable again.
    Locked,
    // The item exists but its data is not valid UTF-8 text.
    BadData,
    // The service or account cannot be passed to the store (for example not valid UTF-8).
    InvalidEntry,
    // Any other failure, described only by the platform's own text.
    Platform,
};

struct SecretFailure {
    SecretFailureKind kind;
    // The platform's description of the failure, for the message the caller shows.
    std::string description;
};

class SecretBackend {
  public:
    virtual ~SecretBackend() = default;

    // The item's text, or nothing when no such item exists.
    virtual std::expected<std::optional<std::string>, SecretFailure> lookup(
        const SecretEntry& entry) = 0;
    // Creates the item or replaces the data of the existing one.
    virtual std::expected<void, SecretFailure> store(const SecretEntry& entry,
                                                     std::string_view value) = 0;
    // Removes the item; an item that does not exist is not a failure.
    virtual std::expected<void, SecretFailure> clear(const SecretEntry& entry) = 0;
    // Whether `store` of the item could be done now, storing nothing: the existing item, or the
    // collection a new one would go to, can be written (not locked). A never-stored item in a
    // locked store is a failure here, though `lookup` answers it absent.
    virtual std::expected<void, SecretFailure> can_store(const SecretEntry& entry) = 0;
};

}  // namespace brindlecove::platform
