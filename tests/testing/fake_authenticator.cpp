/*
 * Answers authentication calls with values a test has set, or throws when told to. The setters
 * replace the state the next answer reads, and one mutex covers it all, so a test may change the
 * script while another thread is asking. Only prompts are logged: their reasons form the list that
 * requests() counts.
 */
#include "testing/fake_authenticator.hpp"

#include <stdexcept>

namespace brindlecove::testing {

platform::AuthOutcome FakeAuthenticator::request_authentication(std::string_view reason) {
    std::lock_guard lock(mutex_);
    // Recorded before the throw, so a prompt that fails still counts in requests() and shows in
    // reasons().
    reasons_.emplace_back(reason);
    if (throw_request_)
        throw std::runtime_error("authentication prompt crashed");
    return outcome_;
}

platform::AuthAvailability FakeAuthenticator::check_availability() {
    std::lock_guard lock(mutex_);
    if (throw_availability_)
        throw std::runtime_error("availability check crashed");
    return availability_;
}

std::optional<std::string> FakeAuthenticator::describe_kind() {
    std::lock_guard lock(mutex_);
    if (throw_kind_)
        throw std::runtime_error("kind check crashed");
    return kind_;
}

void FakeAuthenticator::set_outcome(platform::AuthOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
}

void FakeAuthenticator::set_availability(platform::AuthAvailability availability) {
    std::lock_guard lock(mutex_);
    availability_ = std::move(availability);
}

void FakeAuthenticator::set_kind(std::optional<std::string> kind) {
    std::lock_guard lock(mutex_);
    kind_ = std::move(kind);
}

void FakeAuthenticator::throw_on_request(bool on) {
    std::lock_guard lock(mutex_);
    throw_request_ = on;
}

void FakeAuthenticator::throw_on_availability(bool on) {
    std::lock_guard lock(mutex_);
    throw_availability_ = on;
}

void FakeAuthenticator::throw_on_kind(bool on) {
    std::lock_guard lock(mutex_);
    throw_kind_ = on;
}

std::vector<std::string> FakeAuthenticator::reasons() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while further prompts arrive.
    return reasons_;
}

std::size_t FakeAuthenticator::requests() const {
    std::lock_guard lock(mutex_);
    return reasons_.size();
}

}  // namespace brindlecove::testing
