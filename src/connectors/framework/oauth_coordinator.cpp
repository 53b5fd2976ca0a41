/*
 * Keeps a single optional key under a mutex as the claim: try_begin sets it and hands out a guard,
 * and the guard's release clears it. A guard that has been moved from holds a null pointer and
 * releases nothing, so each claim is given back once.
 */
#include "connectors/framework/oauth_coordinator.hpp"

#include <utility>

namespace brindlecove::connectors::framework::oauth_coordinator {

OAuthGuard::OAuthGuard(OAuthGuard&& other) noexcept
    : coordinator_(std::exchange(other.coordinator_, nullptr)) {}

OAuthGuard& OAuthGuard::operator=(OAuthGuard&& other) noexcept {
    if (this != &other) {
        release();
        coordinator_ = std::exchange(other.coordinator_, nullptr);
    }
    return *this;
}

OAuthGuard::~OAuthGuard() {
    release();
}

void OAuthGuard::release() noexcept {
    if (coordinator_ != nullptr) {
        std::exchange(coordinator_, nullptr)->release();
    }
}

std::expected<OAuthGuard, error::ConnectorError> OAuthCoordinator::try_begin(std::string_view key) {
    // Build the candidate key before locking so nothing that can fail runs under the lock.
    std::optional<std::string> candidate{std::in_place, key};
    std::string held;
    {
        std::lock_guard lock(mutex_);
        if (!active_.has_value()) {
            active_ = std::move(candidate);
            // The temporary guard is destroyed while mutex_ is still locked. Moving it into the
            // result nulls its pointer first; otherwise its destructor would lock the same mutex
            // again.
            return OAuthGuard(*this);
        }
        held = *active_;
    }
    return std::unexpected(error::sign_in_in_progress(held));
}

std::optional<std::string> OAuthCoordinator::active_key() const {
    std::lock_guard lock(mutex_);
    return active_;
}

void OAuthCoordinator::release() noexcept {
    std::lock_guard lock(mutex_);
    active_.reset();
}

}  // namespace brindlecove::connectors::framework::oauth_coordinator
