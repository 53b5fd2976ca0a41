#include "device_trust/auth.hpp"

#include <mutex>
#include <utility>

namespace brindlecove::device_trust::auth {

namespace {

class NoAuthenticator final : public platform::Authenticator {
  public:
    AuthOutcome request_authentication(std::string_view) override {
        return AuthOutcome::Unavailable;
    }
    platform::AuthAvailability check_availability() override {
        return {false, std::string(kNoAuthenticator)};
    }
    std::optional<std::string> describe_kind() override { return std::nullopt; }
};

std::mutex& slot_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Use the returned reference only while holding slot_mutex(); it carries no lock of its own.
std::shared_ptr<platform::Authenticator>& slot() {
    static std::shared_ptr<platform::Authenticator> installed;
    return installed;
}

}  // namespace

std::string_view to_string(AuthOutcome outcome) {
    switch (outcome) {
        case AuthOutcome::Success:
            return "success";
        case AuthOutcome::Cancelled:
            return "cancelled";
        case AuthOutcome::Unavailable:
            return "unavailable";
        case AuthOutcome::Failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators, which then reads as a failure and not as
    // success.
    return "failed";
}

std::string not_completed_reason(platform::Authenticator& authenticator, AuthOutcome outcome) {
    switch (outcome) {
        case AuthOutcome::Cancelled:
            return "The password prompt was dismissed. Try again, and enter your account password "
                   "when it is asked for.";
        case AuthOutcome::Failed:
            return "polkit did not allow it: the password was not accepted, or this account may "
                   "not authenticate here. Try again; if it keeps failing, ask whoever looks after "
                   "this computer.";
        case AuthOutcome::Unavailable:
        case AuthOutcome::Success:
            break;
    }
    // Asked when it could not be done: the availability says why, unless polkit could be asked
    // and only the prompt was missing.
    if (auto availability = authenticator.check_availability();
        !availability.available && availability.reason)
        return "No password prompt could be shown. " + *availability.reason;
    return "No password prompt could be shown: no polkit authentication agent is running in this "
           "desktop session. Most desktops start one themselves; start yours, then try again.";
}

void to_json(nlohmann::ordered_json& out, const AuthAvailabilityDto& dto) {
    out = nlohmann::ordered_json::object();
    out["available"] = dto.available;
    // A default-constructed JSON value is null, so the key is written even when there is no
    // reason.
    out["reason"] = dto.reason ? nlohmann::ordered_json(*dto.reason) : nlohmann::ordered_json();
}

void set_authenticator(std::shared_ptr<platform::Authenticator> authenticator) {
    std::lock_guard lock(slot_mutex());
    // If this drops the last reference to the previous authenticator, its destructor runs under
    // the lock, so that destructor must not call back into this slot.
    slot() = std::move(authenticator);
}

std::shared_ptr<platform::Authenticator> authenticator() {
    {
        std::lock_guard lock(slot_mutex());
        if (slot())
            return slot();
    }
    static const auto none = std::make_shared<NoAuthenticator>();
    return none;
}

AuthOutcome request_authentication(std::string_view reason) {
    // The temporary shared pointer keeps the authenticator alive until the call returns, even if
    // another thread replaces it meanwhile.
    return authenticator()->request_authentication(reason);
}

AuthAvailabilityDto check_availability() {
    auto availability = authenticator()->check_availability();
    // A reason that comes with an available authenticator is dropped, so true is never paired with
    // one.
    if (availability.available)
        return {true, std::nullopt};
    return {false, std::move(availability.reason)};
}

std::optional<std::string> describe_kind() {
    return authenticator()->describe_kind();
}

}  // namespace brindlecove::device_trust::auth
