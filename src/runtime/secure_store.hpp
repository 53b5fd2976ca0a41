#pragma once

// The one way the program keeps small secrets (token sets, sessions, the local store's key) in
// the desktop's secret store. Items are addressed by a namespace (the owner, usually a provider
// key) and an account (which secret within it); the item's `service` attribute is the
// application identifier, a dot and the namespace. Values are text.
//
// A missing item is never an error: load answers nothing, remove succeeds. Every other failure
// is one line of text naming the step that failed ("secure storage read failed: …"), and says
// whether the keyring was locked (`SecureStoreError::locked`, from the backend's kind).
//
// The process-wide functions use the backend of the process's services (runtime/services.hpp);
// tests make their own `SecureStore` over a backend of their choosing, or install services. Every
// call may come from any thread and keeps no state of its own.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_backend.hpp"

namespace brindlecove::runtime::secure_store {

inline constexpr std::string_view kAppIdentifier = "com.brindlecove.desktop";

enum class SecureStoreErrorKind {
    Unavailable,   // the item could not be addressed (for example an empty account)
    ReadFailed,    // load failed other than for a missing item
    WriteFailed,   // store failed
    DeleteFailed,  // remove failed other than for a missing item
};

struct SecureStoreError {
    SecureStoreErrorKind kind;
    // The secret store's own description of the failure.
    std::string detail;
    // The keyring holding the item (or taking a new one) is locked
    // (platform::SecretFailureKind::Locked): a state of its own, which unlocking ends.
    bool locked = false;

    // "secure storage unavailable: {}", "secure storage read failed: {}",
    // "secure storage write failed: {}", "secure storage delete failed: {}".
    std::string message() const;
};

template <class T>
using Result = std::expected<T, SecureStoreError>;

// The item's attributes for (namespace, account), or the Unavailable error when they cannot
// address an item (an empty account, or a NUL in either). Namespace and account are used
// exactly as given.
Result<platform::SecretEntry> entry(std::string_view name_space, std::string_view account);

// The failure of the secret store as the store's error of `kind`, its locked state kept.
SecureStoreError failed(SecureStoreErrorKind kind, platform::SecretFailure failure);

// Whether a failure of the secret store means that there is no such item: only a general
// platform failure whose normalised description says "item not found" or "no such file or
// directory". Locked or inaccessible stores and undecodable data are never missing.
bool is_missing_entry(const platform::SecretFailure& failure);

// The ASCII letters and digits of `text`, in order, letters lower-cased; everything else dropped.
std::string normalize(std::string_view text);

class SecureStore {
  public:
    explicit SecureStore(std::shared_ptr<platform::SecretBackend> backend);

    Result<std::optional<std::string>> load(std::string_view name_space,
                                            std::string_view account) const;
    Result<void> store(std::string_view name_space, std::string_view account,
                       std::string_view value) const;
    Result<void> remove(std::string_view name_space, std::string_view account) const;
    // Whether `store` of the item could be done now, storing nothing: WriteFailed with why not
    // (a locked keyring, though nothing is stored there yet).
    Result<void> can_store(std::string_view name_space, std::string_view account) const;

  private:
    // The item's address, checked first, then that there is a backend to ask.
    Result<platform::SecretEntry> addressed(std::string_view name_space,
                                            std::string_view account) const;

    std::shared_ptr<platform::SecretBackend> backend_;
};

// The backend of the process's services, or null when they have none.
std::shared_ptr<platform::SecretBackend> backend();

// The process-wide operations. Without a backend every call answers Unavailable.
Result<std::optional<std::string>> load(std::string_view name_space, std::string_view account);
Result<void> store(std::string_view name_space, std::string_view account, std::string_view value);
// Removes the item (`delete` is a reserved word in C++).
Result<void> remove(std::string_view name_space, std::string_view account);
Result<void> can_store(std::string_view name_space, std::string_view account);

}  // namespace brindlecove::runtime::secure_store
