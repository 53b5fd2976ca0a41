#pragma once

// Local authentication through polkit: a CheckAuthorization of our own action
// (com.brindlecove.desktop.authenticate, shipped as resources/polkit/… and installed with the
// program; `auth_self`, never retained) for this process's own connection to the system bus.
// The session's authentication agent asks the user for their own password.
//
// Outcomes: authorised is success, a dismissed dialog is cancelled, a refusal is failed; no
// system bus, no polkit, the action not installed or no agent to ask is unavailable, and so is a
// request during which the system bus goes away. polkit
// does not let an unprivileged caller pass its own text to the dialog, so the dialog shows the
// action's message and the reason is only logged.

#include <chrono>
#include <optional>
#include <string>

#include "platform/authenticator.hpp"

namespace brindlecove::platform::linux_layer {

inline constexpr const char* kPolkitActionId = "com.brindlecove.desktop.authenticate";

class PolkitAuthenticator final : public Authenticator {
  public:
    struct Options {
        // The bus to find polkit on; none: the system bus.
        std::optional<std::string> bus_address;
        // Limit on the non-interactive queries (availability and kind). Requests wait without a
        // limit for the user.
        std::chrono::milliseconds query_timeout = std::chrono::seconds(5);
    };

    PolkitAuthenticator();
    explicit PolkitAuthenticator(Options options);

    AuthOutcome request_authentication(std::string_view reason) override;
    AuthAvailability check_availability() override;
    std::optional<std::string> describe_kind() override;

  private:
    Options options_;
};

}  // namespace brindlecove::platform::linux_layer
