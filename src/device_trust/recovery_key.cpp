/*
 * Ties the shared software-key code to the recovery key's namespace and its corrupt-value
 * messages, so the existence check, creation and signing all work on the same stored value. The
 * existence check and signing read through load_signing_key, which creates nothing;
 * get_or_create_recovery_keypair is the one path here that can add a key. No key is held between
 * calls.
 */
#include "device_trust/recovery_key.hpp"

#include "device_trust/auth.hpp"
#include "device_trust/software_key.hpp"
#include "support/base64.hpp"

namespace brindlecove::device_trust {

namespace {

// The order counts: not base64 first, invalid scalar second. Both fields are string views, so
// swapped texts would still compile.
constexpr software_key::CorruptMessages kCorruptMessages{recovery_key::kNotBase64,
                                                         recovery_key::kInvalidScalar};

}  // namespace

void to_json(nlohmann::ordered_json& out, const RecoveryKeyDto& dto) {
    out = nlohmann::ordered_json::object();
    out["publicKeyBase64"] = dto.public_key_base64;
    out["protectionDescription"] = dto.protection_description;
}

bool security_recovery_key_exists(runtime::local_store::LocalStore& store,
                                  const platform::AppContext& app) {
    auto dir = app.app_data_dir();
    if (!dir)
        return false;
    auto key = recovery_key::load_signing_key(store, *dir);
    // Two layers are tested: a load error and an empty result both answer false, so a corrupt
    // stored key reads as absent here.
    return key && key->has_value();
}

namespace recovery_key {

std::expected<std::optional<p256::SigningKey>, KeyError> load_signing_key(
    runtime::local_store::LocalStore& store, const std::filesystem::path& data_dir) {
    return software_key::load(store, data_dir, runtime::local_store::kRecoveryComputerKeyNamespace,
                              kCorruptMessages);
}

std::expected<p256::PublicPoint, KeyError> get_or_create_recovery_keypair(
    runtime::local_store::LocalStore& store, const std::filesystem::path& data_dir) {
    auto key = software_key::load_or_create(
        store, data_dir, runtime::local_store::kRecoveryComputerKeyNamespace, kCorruptMessages);
    if (!key)
        return std::unexpected(std::move(key.error()));
    // Only the public half is returned; the signing key is a local that ends with this call.
    return key->public_point();
}

std::expected<p256::Bytes, KeyError> sign_with_recovery_key(runtime::local_store::LocalStore& store,
                                                            platform::Authenticator& authenticator,
                                                            const std::filesystem::path& data_dir,
                                                            std::span<const std::uint8_t> message) {
    if (const auto outcome = authenticator.request_authentication(kAuthenticationReason);
        outcome != platform::AuthOutcome::Success) {
        return std::unexpected(KeyError{std::string(kNotAuthenticated) + " " +
                                        auth::not_completed_reason(authenticator, outcome)});
    }
    auto key = load_signing_key(store, data_dir);
    if (!key)
        return std::unexpected(std::move(key.error()));
    // Signing creates no key. An empty result becomes an error, where
    // get_or_create_recovery_keypair would generate one.
    if (!*key)
        return std::unexpected(KeyError{std::string(kNoKey)});
    auto signature = (*key)->sign(message);
    if (!signature)
        return std::unexpected(KeyError{std::move(signature.error())});
    return std::move(*signature);
}

}  // namespace recovery_key

}  // namespace brindlecove::device_trust
