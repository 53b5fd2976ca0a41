#pragma once

// Local authentication as the core sees it: asking the person at the computer to prove that
// they are its user, and whether that can be asked at all. The Linux layer asks polkit
// (platform/linux/polkit_authenticator.hpp); tests use a scripted fake.
//
// Every member blocks and may be called from any thread except the one running the shell's
// event loop; several requests may be in flight at once. Failures are outcomes or reasons,
// never errors.

#include <optional>
#include <string>
#include <string_view>

namespace brindlecove::platform {

enum class AuthOutcome {
    Success,      // the user proved their presence
    Cancelled,    // the user (or the system) dismissed the request
    Unavailable,  // authentication cannot be asked for here
    Failed,       // the user did not prove their presence
};

struct AuthAvailability {
    bool available = false;
    // Why authentication cannot be asked for; none when it can.
    std::optional<std::string> reason;
};

class Authenticator {
  public:
    virtual ~Authenticator() = default;

    // Asks the user to authenticate and waits, without a time limit, for the answer. `reason`
    // tells what the authentication is for.
    virtual AuthOutcome request_authentication(std::string_view reason) = 0;
    // Whether a request could be made now, without asking the user anything.
    virtual AuthAvailability check_availability() = 0;
    // What the user will be asked for (for example a password), or none when authentication is
    // not available.
    virtual std::optional<std::string> describe_kind() = 0;
};

}  // namespace brindlecove::platform
