#pragma once

// The device-trust command handlers as the command table binds them, where a command does more
// than call its operation: resolving the data directory, decoding base64 arguments, building
// the answer records, and the answers that stand in for a failed worker. They use the
// process-wide local store, secret store and authenticator.

#include <expected>
#include <string>
#include <string_view>

#include "device_trust/auth.hpp"
#include "device_trust/hardened_recovery_key.hpp"
#include "device_trust/key_error.hpp"
#include "device_trust/recovery_key.hpp"
#include "device_trust/self_check.hpp"
#include "platform/app_context.hpp"

namespace brindlecove::device_trust::commands {

// A key command's failure is its message, and whether the keyring holding the key is locked
// (key_error.hpp).
using Message = std::expected<std::string, KeyError>;
using Done = std::expected<void, KeyError>;

// The platform self-check (three jobs, one after the other).
PlatformSelfCheckDto platform_self_check();
PlatformSelfCheckDto platform_self_check_failed(std::string_view description);

Done security_hardened_recovery_delete_key();
bool security_hardened_recovery_key_exists();
bool key_exists_failed(std::string_view description);
Message security_hardened_recovery_sign(const std::string& message_base64);
std::expected<HardenedRecoveryKeyDto, KeyError> security_hardened_recovery_get_or_create_key();

Done security_recovery_delete_key(platform::AppContext& app);
bool security_recovery_key_exists(platform::AppContext& app);
Message security_recovery_sign(platform::AppContext& app, const std::string& message_base64);
std::expected<RecoveryKeyDto, KeyError> security_recovery_get_or_create_key(
    platform::AppContext& app);

// "success", "cancelled", "unavailable" or "failed"; the reason is passed on unchecked.
std::string security_request_authentication(const std::string& reason);
std::string request_authentication_failed(std::string_view description);
auth::AuthAvailabilityDto security_check_auth_available();
auth::AuthAvailabilityDto check_auth_available_failed(std::string_view description);

}  // namespace brindlecove::device_trust::commands
