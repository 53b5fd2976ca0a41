#pragma once

// Local authentication for device trust: the outcome and availability vocabulary the page
// sees, and the process-wide authenticator that start-up installs (the platform's, polkit on
// Linux). Before one is installed, or when the platform has none, every request answers
// `unavailable` and availability says why.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/authenticator.hpp"

namespace brindlecove::device_trust::auth {

using platform::AuthOutcome;

// "success", "cancelled", "unavailable", "failed".
std::string_view to_string(AuthOutcome outcome);

// The answer of security_check_auth_available: {"available": bool, "reason": string or null}.
struct AuthAvailabilityDto {
    bool available = false;
    std::optional<std::string> reason;
};
void to_json(nlohmann::ordered_json& out, const AuthAvailabilityDto& dto);

// Why a request that answered `outcome` (anything but success) was not completed, as a sentence
// with what to do next: the prompt was dismissed, polkit did not allow it, or no prompt could be
// shown (for this one `authenticator` is asked why, without asking the user anything).
std::string not_completed_reason(platform::Authenticator& authenticator, AuthOutcome outcome);

// The reason given when no authenticator is installed.
inline constexpr std::string_view kNoAuthenticator =
    "Local authentication is not set up in this build.";

// Installs the process-wide authenticator (start-up, once). Null removes it.
void set_authenticator(std::shared_ptr<platform::Authenticator> authenticator);
// The installed authenticator, or a stand-in that is never available. Never null.
std::shared_ptr<platform::Authenticator> authenticator();

// The process-wide operations; each blocks, so never call them on the main thread.
AuthOutcome request_authentication(std::string_view reason);
AuthAvailabilityDto check_availability();
std::optional<std::string> describe_kind();

}  // namespace brindlecove::device_trust::auth
