/*
 * Runs the device-trust commands by handing the process-wide stores and authenticator to the key
 * operations. The hardened commands work through the secret store, the plain recovery commands
 * through the local store in the resolved data directory. Messages to sign are decoded before a
 * key operation starts, signatures go back as base64, and key failures reach the caller as
 * KeyError. The functions ending in _failed ignore the description they receive and return fixed
 * answers.
 */
#include "device_trust/commands.hpp"

#include "runtime/local_store.hpp"
#include "runtime/services.hpp"
#include "support/base64.hpp"
#include "support/text.hpp"

namespace brindlecove::device_trust::commands {

namespace {

runtime::secure_store::SecureStore process_secrets() {
    return runtime::secure_store::SecureStore(runtime::secure_store::backend());
}

// The decoded argument, or the decoder's message for its first fault.
std::expected<support::base64::Bytes, KeyError> decode_argument(std::string_view text) {
    // Trimming keeps surrounding whitespace from the decoder: "aGk=" followed by a newline is
    // decoded as "aGk=", giving the two bytes of "hi".
    auto bytes = support::base64::decode(support::text::trim(text));
    if (!bytes)
        return std::unexpected(KeyError{bytes.error().message()});
    return std::move(*bytes);
}

// The data directory, or the path resolver's own text.
std::expected<std::filesystem::path, KeyError> data_dir(const platform::AppContext& app) {
    auto dir = app.app_data_dir();
    if (!dir)
        return std::unexpected(KeyError{std::move(dir.error().text)});
    return std::move(*dir);
}

// The hardened key's failure as the page receives it.
KeyError answered(const HardenedKeyError& error) {
    // The locked flag travels beside the text, so a caller can recognise a locked keyring without
    // parsing the message.
    return KeyError{hardened_key_error_to_string(error), error.locked};
}

}  // namespace

PlatformSelfCheckDto platform_self_check() {
    return run_platform_self_check(*auth::authenticator(), process_secrets());
}

PlatformSelfCheckDto platform_self_check_failed(std::string_view) {
    // Fields not set below keep the defaults of the record.
    PlatformSelfCheckDto dto;
    dto.os = std::string(self_check::kOs);
    dto.biometrics_reason = std::string(self_check::kAuthJobFailed);
    dto.secure_store = {false, std::string(self_check::kStoreJobFailed)};
    return dto;
}

Done security_hardened_recovery_delete_key() {
    auto removed = hardened_recovery_key::delete_hardened_recovery_keypair(process_secrets());
    if (!removed)
        return std::unexpected(answered(removed.error()));
    return {};
}

bool security_hardened_recovery_key_exists() {
    return hardened_recovery_key::hardened_recovery_keypair_exists(process_secrets());
}

bool key_exists_failed(std::string_view) {
    // A failed job reads as an absent key, so false from this command does not prove that no key
    // exists.
    return false;
}

Message security_hardened_recovery_sign(const std::string& message_base64) {
    auto message = decode_argument(message_base64);
    // Returning here means a malformed message fails before the authenticator is involved.
    if (!message)
        return std::unexpected(std::move(message.error()));
    auto signature =
        hardened_recovery_key::sign(process_secrets(), *auth::authenticator(), *message);
    if (!signature)
        return std::unexpected(answered(signature.error()));
    return support::base64::encode(*signature);
}

std::expected<HardenedRecoveryKeyDto, KeyError> security_hardened_recovery_get_or_create_key() {
    // With no AppContext parameter, the directory comes from the running services, which must
    // exist before this command is called.
    auto point = hardened_recovery_key::get_or_create_hardened_recovery_keypair(
        process_secrets(), runtime::services()->data_dir);
    if (!point)
        return std::unexpected(answered(point.error()));
    return hardened_recovery_key::to_dto(*point);
}

Done security_recovery_delete_key(platform::AppContext& app) {
    auto dir = data_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    // Clears the key's namespace without loading the key or consulting the authenticator.
    if (auto cleared =
            runtime::local_store::clear(*dir, runtime::local_store::kRecoveryComputerKeyNamespace);
        !cleared) {
        return std::unexpected(key_error(cleared.error()));
    }
    return {};
}

bool security_recovery_key_exists(platform::AppContext& app) {
    // The qualifier is needed: unqualified, the name would find this handler first, and it takes
    // no store.
    return device_trust::security_recovery_key_exists(runtime::local_store::process_store(), app);
}

Message security_recovery_sign(platform::AppContext& app, const std::string& message_base64) {
    // The directory is resolved before the message is decoded, so when both are bad the caller
    // sees the directory's error.
    auto dir = data_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    auto message = decode_argument(message_base64);
    if (!message)
        return std::unexpected(std::move(message.error()));
    auto signature = recovery_key::sign_with_recovery_key(runtime::local_store::process_store(),
                                                          *auth::authenticator(), *dir, *message);
    if (!signature)
        return std::unexpected(std::move(signature.error()));
    return support::base64::encode(*signature);
}

std::expected<RecoveryKeyDto, KeyError> security_recovery_get_or_create_key(
    platform::AppContext& app) {
    auto dir = data_dir(app);
    if (!dir)
        return std::unexpected(std::move(dir.error()));
    auto point =
        recovery_key::get_or_create_recovery_keypair(runtime::local_store::process_store(), *dir);
    if (!point)
        return std::unexpected(std::move(point.error()));
    // The protection text is a constant, not something read from the key.
    return RecoveryKeyDto{support::base64::encode(*point), std::string(kRecoveryKeyProtection)};
}

std::string security_request_authentication(const std::string& reason) {
    return std::string(auth::to_string(auth::request_authentication(reason)));
}

std::string request_authentication_failed(std::string_view) {
    // Gives "failed" and not "unavailable", so a broken job does not look like a missing
    // authenticator.
    return std::string(auth::to_string(auth::AuthOutcome::Failed));
}

auth::AuthAvailabilityDto security_check_auth_available() {
    return auth::check_availability();
}

auth::AuthAvailabilityDto check_auth_available_failed(std::string_view) {
    return {false, std::string(self_check::kAuthJobFailed)};
}

}  // namespace brindlecove::device_trust::commands
