#pragma once

// The hardened recovery key: a second recovery key for the user's cloud account, kept apart
// from the encrypted local store. There is no hardware key store on Linux, so it is a software
// P-256 key held as one Secret Service item (service
// `com.brindlecove.desktop.recovery-key.hardened.v1`, which is also its label). The page only
// ever receives its public key and signatures, and every signature is preceded by local
// authentication.
//
// Creation is serialised within the process: two first-time requests at once make one key.
// Nothing is kept in memory between operations. A failed operation leaves the item as it was;
// a stored value that cannot be read is reported and never replaced.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "device_trust/p256.hpp"
#include "platform/authenticator.hpp"
#include "runtime/secure_store.hpp"

namespace brindlecove::device_trust {

enum class HardenedKeyErrorKind {
    MissingEntitlement,  // the platform refused the key for want of an entitlement
    Other,               // every other failure
};

struct HardenedKeyError {
    HardenedKeyErrorKind kind = HardenedKeyErrorKind::Other;
    std::string message;
    // The keyring holding the key (or taking a new one) is locked.
    bool locked = false;

    friend bool operator==(const HardenedKeyError&, const HardenedKeyError&) = default;
};

// The single message the page receives.
std::string hardened_key_error_to_string(const HardenedKeyError& error);

// The answer of security_hardened_recovery_get_or_create_key.
struct HardenedRecoveryKeyDto {
    std::string public_key_base64;
    std::string protection_type;
    std::string protection_description;
};
void to_json(nlohmann::ordered_json& out, const HardenedRecoveryKeyDto& dto);

}  // namespace brindlecove::device_trust

namespace brindlecove::device_trust::hardened_recovery_key {

// The secret-store item: its namespace makes the service (and label)
// com.brindlecove.desktop.recovery-key.hardened.v1.
inline constexpr std::string_view kNamespace = "recovery-key.hardened.v1";
inline constexpr std::string_view kAccount = "p256_private_key";

// The protection of a key held this way, as the page shows it.
inline constexpr std::string_view kProtectionType = "keychain_user_presence_wrapped_p256";
inline constexpr std::string_view kProtectionDescription =
    "Software key held in your default keyring through the Secret Service. Signing requires "
    "you to authenticate through polkit, usually with your account password, asked for by this "
    "app before every use; the keyring itself does not enforce it. No hardware-backed key store "
    "is used on this computer, so hardware protection was not possible here.";

// The reason given with the authentication that precedes each signature.
inline constexpr std::string_view kAuthenticationReason =
    "Sign with your Brindlecove hardened Recovery Key";

// The stored key, none when there is none, or the failure.
std::expected<std::optional<p256::SigningKey>, HardenedKeyError> find_existing_key(
    const runtime::secure_store::SecureStore& store);

// The public point of the stored key, or of a new key stored now. With a data directory, the
// creation is serialised with the other processes of that directory (a lock file in it).
std::expected<p256::PublicPoint, HardenedKeyError> get_or_create_hardened_recovery_keypair(
    const runtime::secure_store::SecureStore& store,
    const std::optional<std::filesystem::path>& data_dir = std::nullopt);

// The DER signature of `message`, after local authentication. With no key stored it fails
// without asking for authentication.
std::expected<p256::Bytes, HardenedKeyError> sign(const runtime::secure_store::SecureStore& store,
                                                  platform::Authenticator& authenticator,
                                                  std::span<const std::uint8_t> message);

// Removes the key; removing none succeeds. Asks for no authentication.
std::expected<void, HardenedKeyError> delete_hardened_recovery_keypair(
    const runtime::secure_store::SecureStore& store);

// True when a key is stored; every failure answers false.
bool hardened_recovery_keypair_exists(const runtime::secure_store::SecureStore& store);

// The answer built from a public point.
HardenedRecoveryKeyDto to_dto(const p256::PublicPoint& point);

}  // namespace brindlecove::device_trust::hardened_recovery_key
