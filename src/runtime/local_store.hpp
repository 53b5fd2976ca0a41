#pragma once

// The encrypted local store: small text values kept on disk, one file per namespace at
// <application data>/secure_store/<namespace>.enc.json, each encrypted with AES-256-GCM under
// one 32-byte key that lives in the secret store (namespace `security_local_store`, account
// `data_encryption_key`, standard base64).
//
// A file holds one compact JSON envelope, {"nonce":"<base64>","ciphertext":"<base64>"}: a fresh
// 12-byte nonce per save and the ciphertext followed by its 16-byte tag, no associated data.
// Saves replace the file atomically, readable by the owner only.
//
// The key is looked up in the secret store on first need and kept by the `LocalStore` once it is
// known; a stored key that is not a key is remembered as that failure. A secret store that cannot
// be read right now (locked, timed out, gone) is never mistaken for one without a key: that
// failure is answered and the next call asks again. Creating the key is serialised across the
// processes that share a data directory (a lock file beside the stored files), and the secret
// store is asked again under the lock, so a second process uses the key the first one made. The
// application uses one process-wide store
// (`process_store()`); tests build their own over a backend of their choosing.
//
// This interface serves native code and reaches every namespace; the page goes through
// `runtime::local_store_commands`, which keeps it away from the native-only namespaces.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_backend.hpp"

namespace brindlecove::runtime::local_store {

// The secret-store item that holds the key.
inline constexpr std::string_view kKeyNamespace = "security_local_store";
inline constexpr std::string_view kKeyAccount = "data_encryption_key";

// Namespaces that hold private keys of the device-trust code; only native code may use them.
inline constexpr std::string_view kDeviceIdentityKeyNamespace = "device_identity_key";
inline constexpr std::string_view kRecoveryComputerKeyNamespace = "recovery_computer_key";

enum class LocalStoreErrorKind {
    InvalidNamespace,     // "invalid storage namespace"
    ReservedNamespace,    // "reserved storage namespace" (page commands only)
    CorruptData,          // "corrupt encrypted data": not an envelope
    CorruptEnvelope,      // "corrupt encrypted store envelope": bad base64 or nonce length
    DecryptionFailed,     // "decryption failed"
    NotUtf8,              // "decrypted data was not valid UTF-8"
    EncryptionFailed,     // "encryption failed"
    UnexpectedKeyLength,  // "stored encryption key has an unexpected length"
    SecureStorage,        // the secret store's message, unchanged
    Io,                   // the system's description of a file error, no prefix
};

struct LocalStoreError {
    LocalStoreErrorKind kind;
    // SecureStorage: the secret store's message; Io: the system's description; else empty.
    std::string detail;
    // SecureStorage: the keyring holding the key (or taking a new one) is locked.
    bool locked = false;

    std::string message() const;
};

template <class T>
using Result = std::expected<T, LocalStoreError>;

using Key = std::array<std::uint8_t, 32>;

// True for the non-empty namespaces made only of A-Z, a-z, 0-9, '-' and '_'.
bool is_valid_namespace(std::string_view name_space);
// True for the namespaces that only native code may read, write or clear.
bool is_native_only(std::string_view name_space);

// <data_dir>/secure_store/<namespace>.enc.json, or InvalidNamespace.
Result<std::filesystem::path> namespace_path(const std::filesystem::path& data_dir,
                                             std::string_view name_space);

class LocalStore {
  public:
    // Keeps the key in the secret store behind `backend`; null means the process-wide backend
    // of `secure_store`, looked up when the key is first needed.
    explicit LocalStore(std::shared_ptr<platform::SecretBackend> backend = nullptr);
    ~LocalStore();

    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    // The stored text, or nothing when the namespace has no file (the key is then not needed).
    Result<std::optional<std::string>> load(const std::filesystem::path& data_dir,
                                            std::string_view name_space);
    // Encrypts `value` under a fresh nonce and replaces the namespace's file.
    Result<void> save(const std::filesystem::path& data_dir, std::string_view name_space,
                      std::string_view value);
    // Removes the namespace's file; a missing file is not an error. Never needs the key.
    Result<void> clear(const std::filesystem::path& data_dir, std::string_view name_space);

    // The store key: read from the secret store, or created there when absent, on the first
    // call that succeeds (the lock file for creating it lives in `data_dir`). Concurrent first
    // callers wait for the one lookup.
    Result<Key> load_or_create_key(const std::filesystem::path& data_dir);

  private:
    Result<Key> lookup_key(const std::filesystem::path& data_dir);

    std::shared_ptr<platform::SecretBackend> backend_;
    std::mutex key_mutex_;
    std::optional<Result<Key>> key_cache_;
};

// The store of the process's services (runtime/services.hpp), over their secret backend.
LocalStore& process_store();

// The process-wide store's operations.
Result<std::optional<std::string>> load(const std::filesystem::path& data_dir,
                                        std::string_view name_space);
Result<void> save(const std::filesystem::path& data_dir, std::string_view name_space,
                  std::string_view value);
Result<void> clear(const std::filesystem::path& data_dir, std::string_view name_space);
Result<Key> load_or_create_key(const std::filesystem::path& data_dir);

}  // namespace brindlecove::runtime::local_store
