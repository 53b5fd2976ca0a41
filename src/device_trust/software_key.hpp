#pragma once

// The two software keys of device trust kept in the encrypted local store (the device identity
// key and the recovery-computer key): one namespace each, holding the key's stored text
// (security/p256.hpp). Errors are messages for the page, with the keyring's locked state.
//
// Nothing is cached: every call reads the namespace again. A value that fails to load is never
// replaced. Creation is serialised within the process and across the processes of one data
// directory (a lock file beside the store's files), so two first-time callers at once get the
// one key that was stored.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device_trust/key_error.hpp"
#include "device_trust/p256.hpp"
#include "runtime/local_store.hpp"

namespace brindlecove::device_trust::software_key {

// The messages of one key for a stored value that is not base64, or not a valid scalar.
struct CorruptMessages {
    std::string_view not_base64;
    std::string_view invalid_scalar;
};

// The stored key; none when the namespace holds no value; the store's message unchanged (and its
// locked state), or one of `corrupt`.
std::expected<std::optional<p256::SigningKey>, KeyError> load(
    runtime::local_store::LocalStore& store, const std::filesystem::path& data_dir,
    std::string_view name_space, const CorruptMessages& corrupt);

// The stored key, or a new one generated and saved when the namespace holds no value. A load
// or save error is answered and no key is kept.
std::expected<p256::SigningKey, KeyError> load_or_create(runtime::local_store::LocalStore& store,
                                                         const std::filesystem::path& data_dir,
                                                         std::string_view name_space,
                                                         const CorruptMessages& corrupt);

}  // namespace brindlecove::device_trust::software_key
