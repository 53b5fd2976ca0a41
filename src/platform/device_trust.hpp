#pragma once

// What the platform gives device trust: local authentication and the resume notification.
// Start-up installs both; either may be missing (tests, or a platform without them).

#include <memory>

#include "platform/authenticator.hpp"
#include "platform/wake_watcher.hpp"

namespace brindlecove::platform {

struct DeviceTrustLayer {
    std::shared_ptr<Authenticator> authenticator;
    std::shared_ptr<WakeWatcher> wake_watcher;
};

}  // namespace brindlecove::platform
