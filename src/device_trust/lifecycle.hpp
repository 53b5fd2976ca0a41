#pragma once

// The device-trust services that start-up installs: the platform's local authentication and
// the wake observer, which tells the page each time the computer resumes from sleep with the
// event `security://system-resumed` (no payload).

#include <memory>
#include <string_view>

#include "platform/app_context.hpp"
#include "platform/device_trust.hpp"

namespace brindlecove::device_trust::lifecycle {

inline constexpr std::string_view kSystemResumedEvent = "security://system-resumed";

// Starts `watcher` with an observer that holds its own copy of `app` and emits the event on
// every resume, ignoring a failure to deliver it. Nothing happens without a watcher. The
// watcher is kept, and watches, until the process ends.
void register_wake_observer(const platform::AppHandle& app,
                            std::shared_ptr<platform::WakeWatcher> watcher);

// Start-up's step for device trust: installs the layer's authenticator process-wide and
// registers the wake observer on its watcher.
void install(const platform::AppHandle& app, const platform::DeviceTrustLayer& layer);

}  // namespace brindlecove::device_trust::lifecycle
