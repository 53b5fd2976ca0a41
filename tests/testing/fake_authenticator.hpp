#pragma once

// A scripted stand-in for local authentication: every request answers the outcome set last,
// availability and kind are set the same way, and each call is recorded. Any member can be made
// to throw, as a failing platform call would. Thread-safe.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/authenticator.hpp"

namespace brindlecove::testing {

class FakeAuthenticator final : public platform::Authenticator {
  public:
    platform::AuthOutcome request_authentication(std::string_view reason) override;
    platform::AuthAvailability check_availability() override;
    std::optional<std::string> describe_kind() override;

    void set_outcome(platform::AuthOutcome outcome);
    void set_availability(platform::AuthAvailability availability);
    void set_kind(std::optional<std::string> kind);
    // Makes the member throw std::runtime_error from now on.
    void throw_on_request(bool on);
    void throw_on_availability(bool on);
    void throw_on_kind(bool on);

    std::vector<std::string> reasons() const;
    std::size_t requests() const;

  private:
    mutable std::mutex mutex_;
    platform::AuthOutcome outcome_ = platform::AuthOutcome::Success;
    platform::AuthAvailability availability_{true, std::nullopt};
    std::optional<std::string> kind_ = "Account password";
    bool throw_request_ = false;
    bool throw_availability_ = false;
    bool throw_kind_ = false;
    std::vector<std::string> reasons_;
};

}  // namespace brindlecove::testing
