#pragma once

// OAuthCoordinator: lets only one interactive sign-in run in the process at a time. A
// sign-in claims it under its key with try_begin and holds the returned guard until it ends;
// a sign-in that tries to start meanwhile is refused with a message naming the one running.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/framework/error.hpp"

namespace brindlecove::connectors::framework::oauth_coordinator {

class OAuthCoordinator;

// Proof of a claim. Destroying it (on success, failure, early return or unwinding) releases
// the claim. Move-only; must not outlive its coordinator.
class OAuthGuard {
  public:
    OAuthGuard(OAuthGuard&& other) noexcept;
    OAuthGuard& operator=(OAuthGuard&& other) noexcept;
    OAuthGuard(const OAuthGuard&) = delete;
    OAuthGuard& operator=(const OAuthGuard&) = delete;
    ~OAuthGuard();

  private:
    friend class OAuthCoordinator;
    explicit OAuthGuard(OAuthCoordinator& coordinator) : coordinator_(&coordinator) {}
    void release() noexcept;

    OAuthCoordinator* coordinator_;
};

class OAuthCoordinator {
  public:
    OAuthCoordinator() = default;
    OAuthCoordinator(const OAuthCoordinator&) = delete;
    OAuthCoordinator& operator=(const OAuthCoordinator&) = delete;

    // Claims the coordinator for `key`, or answers kind Internal with "a {held} authorization
    // flow is already in progress; …" when any claim is held (the same key included), leaving
    // that claim untouched.
    std::expected<OAuthGuard, error::ConnectorError> try_begin(std::string_view key);

    // The key of the sign-in holding the claim, if any.
    std::optional<std::string> active_key() const;

  private:
    friend class OAuthGuard;
    void release() noexcept;

    mutable std::mutex mutex_;
    std::optional<std::string> active_;
};

}  // namespace brindlecove::connectors::framework::oauth_coordinator
