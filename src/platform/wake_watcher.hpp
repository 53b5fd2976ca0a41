#pragma once

// The system's "resumed from sleep" notification as the core sees it. The Linux layer listens
// to logind (platform/linux/logind_wake.hpp); tests call the callback themselves.

#include <functional>

namespace brindlecove::platform {

class WakeWatcher {
  public:
    virtual ~WakeWatcher() = default;

    // Starts watching; `on_wake` runs once for each resume, on a thread of the watcher's own.
    // Called once. When the system cannot tell about resumes, nothing is ever called.
    virtual void start(std::function<void()> on_wake) = 0;
};

}  // namespace brindlecove::platform
