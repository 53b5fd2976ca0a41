#pragma once

// The device identity key: a software P-256 key in the encrypted local store (namespace
// `device_identity_key`) that proves this installation to Brindlecove Cloud by signing the
// challenges the cloud sends through the page. The page only ever sees the public key and
// signatures. Every error is a message for the page, with the keyring's locked state
// (key_error.hpp).
//
// The three commands run on the main thread within the page's call.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device_trust/key_error.hpp"
#include "device_trust/p256.hpp"
#include "platform/app_context.hpp"
#include "runtime/local_store.hpp"

namespace brindlecove::device_trust::device_key {

inline constexpr std::string_view kChallengeNotBase64 =
    "the challenge from Brindlecove Cloud was not valid base64";
inline constexpr std::string_view kNoKey =
    "this device has no identity key yet. Start the setup again.";
inline constexpr std::string_view kCorrupt = "this device's stored identity key is corrupt";

// The application data directory, or "could not resolve this device's data directory: {e}".
std::expected<std::filesystem::path, std::string> app_data_dir(const platform::AppContext& app);

// The stored key; none when there is none; or the failure.
std::expected<std::optional<p256::SigningKey>, KeyError> load_signing_key(
    runtime::local_store::LocalStore& store, const std::filesystem::path& data_dir);

// Standard base64 of the public point; the key is created and stored when there is none. A
// stored value that cannot be read is reported, never replaced.
std::expected<std::string, KeyError> public_key(runtime::local_store::LocalStore& store,
                                                const platform::AppContext& app);
// Standard base64 of the DER signature of the decoded challenge; never creates a key.
std::expected<std::string, KeyError> sign(runtime::local_store::LocalStore& store,
                                          const platform::AppContext& app,
                                          std::string_view challenge_base64);
// Removes the stored key; removing none succeeds.
std::expected<void, KeyError> forget(runtime::local_store::LocalStore& store,
                                     const platform::AppContext& app);

// The command handlers, over the process-wide local store.
std::expected<std::string, KeyError> device_key_public_command(platform::AppContext& app);
std::expected<std::string, KeyError> device_key_sign_command(platform::AppContext& app,
                                                             const std::string& challenge_base64);
std::expected<void, KeyError> device_key_forget_command(platform::AppContext& app);

}  // namespace brindlecove::device_trust::device_key
