#pragma once

// The platform self-check: one report for the page on whether local authentication and the
// secret store work on this computer. The secret store is tried with a disposable item that is
// written, read back and always removed again.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/authenticator.hpp"
#include "runtime/secure_store.hpp"

namespace brindlecove::device_trust {

// The result of the secret-store round trip; `error` is none exactly when `passed`. `locked`: the
// keyring the round trip met is locked ({"passed":false,"error":…,"locked":true}).
struct SecureStoreCheckDto {
    bool passed = false;
    std::optional<std::string> error;
    bool locked = false;
};
void to_json(nlohmann::ordered_json& out, const SecureStoreCheckDto& dto);

// The answer of platform_self_check.
struct PlatformSelfCheckDto {
    std::string os;
    bool biometrics_available = false;
    std::optional<std::string> biometrics_kind;
    std::optional<std::string> biometrics_reason;
    SecureStoreCheckDto secure_store;
    // Why what the program keeps on this computer cannot be private where it is (a drive that
    // keeps no modes, mounted so that others can read it), with what works; none when it can.
    std::optional<std::string> files_not_private;
};
void to_json(nlohmann::ordered_json& out, const PlatformSelfCheckDto& dto);

namespace self_check {

inline constexpr std::string_view kOs = "linux";
inline constexpr std::string_view kNamespace = "platform-self-check";
inline constexpr std::string_view kAccount = "platform-self-check-disposable-account";
inline constexpr std::string_view kValue = "iavhzztl-gxdz-pqreb-jrrhhdfeck-bewha";

// The replacement texts when a job of the check fails.
inline constexpr std::string_view kAuthJobFailed = "Authentication check failed.";
inline constexpr std::string_view kStoreJobFailed = "Secure store self-check task failed to run.";

// `value` as a double-quoted string with backslash escapes.
std::string debug_quoted(std::string_view value);

}  // namespace self_check

// Stores the disposable value, reads it back when that worked, and always removes it
// (ignoring the removal's result). The first failure is the error.
SecureStoreCheckDto run_secure_store_self_check(const runtime::secure_store::SecureStore& store);

// The whole check, its three jobs one after the other: availability, then the kind of
// authentication when it is available, then the secret-store round trip. A job that fails is
// replaced by its stand-in value; the check itself never fails. Blocks.
PlatformSelfCheckDto run_platform_self_check(platform::Authenticator& authenticator,
                                             const runtime::secure_store::SecureStore& store);

}  // namespace brindlecove::device_trust
