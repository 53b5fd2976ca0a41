#pragma once

// The recovery-computer key: a software P-256 key in the encrypted local store (namespace
// `recovery_computer_key`) that lets this computer act as the user's recovery computer for
// the cloud account. Its public key is handed out freely; it signs only after the user has
// passed local authentication. Every error is a message for the page, with the keyring's locked
// state (key_error.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "device_trust/key_error.hpp"
#include "device_trust/p256.hpp"
#include "platform/app_context.hpp"
#include "platform/authenticator.hpp"
#include "runtime/local_store.hpp"

namespace brindlecove::device_trust {

// The answer of security_recovery_get_or_create_key.
struct RecoveryKeyDto {
    std::string public_key_base64;
    std::string protection_description;
};
void to_json(nlohmann::ordered_json& out, const RecoveryKeyDto& dto);

// How this key is protected, as the page shows it.
inline constexpr std::string_view kRecoveryKeyProtection =
    "Encrypted on this computer (AES-256-GCM, with the key held in your default keyring through "
    "the Secret Service), and this app asks you to authenticate through polkit, usually with "
    "your account password, before every signature. Not hardware-backed, and the keyring "
    "itself does not restrict which programs can read it.";

// True only when a valid recovery-computer key is stored; every failure answers false.
bool security_recovery_key_exists(runtime::local_store::LocalStore& store,
                                  const platform::AppContext& app);

}  // namespace brindlecove::device_trust

namespace brindlecove::device_trust::recovery_key {

inline constexpr std::string_view kAuthenticationReason =
    "Sign in as your Brindlecove Recovery Computer";
inline constexpr std::string_view kNotAuthenticated = "Local authentication was not completed.";
inline constexpr std::string_view kNoKey = "no Recovery Computer key exists on this computer";
inline constexpr std::string_view kNotBase64 = "corrupt stored recovery key";
inline constexpr std::string_view kInvalidScalar = "stored recovery key is corrupt";

// The stored key; none when there is none; or the failure.
std::expected<std::optional<p256::SigningKey>, KeyError> load_signing_key(
    runtime::local_store::LocalStore& store, const std::filesystem::path& data_dir);

// The 65-byte public point; the key is created and stored when there is none. Asks for no
// authentication.
std::expected<p256::PublicPoint, KeyError> get_or_create_recovery_keypair(
    runtime::local_store::LocalStore& store, const std::filesystem::path& data_dir);

// The DER signature of `message`. Local authentication comes first: any outcome but success
// ends with "Local authentication was not completed." and why (auth::not_completed_reason)
// before the key is read. Blocks while the authentication is asked for.
std::expected<p256::Bytes, KeyError> sign_with_recovery_key(runtime::local_store::LocalStore& store,
                                                            platform::Authenticator& authenticator,
                                                            const std::filesystem::path& data_dir,
                                                            std::span<const std::uint8_t> message);

}  // namespace brindlecove::device_trust::recovery_key
