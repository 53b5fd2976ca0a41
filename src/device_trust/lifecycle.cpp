/*
 * Wires platform services in at start-up: install sets the authenticator if the layer has one,
 * then starts the wake watcher, whose callback emits an event through its own copy of the app
 * handle.
 */
#include "device_trust/lifecycle.hpp"

#include <mutex>
#include <vector>

#include "device_trust/auth.hpp"

namespace brindlecove::device_trust::lifecycle {

void register_wake_observer(const platform::AppHandle& app,
                            std::shared_ptr<platform::WakeWatcher> watcher) {
    if (!watcher)
        return;
    watcher->start([app] { (void)app->emit(kSystemResumedEvent, nullptr); });
    // Never released: the watcher's thread may still be delivering while the process exits.
    static auto* const kept = new std::vector<std::shared_ptr<platform::WakeWatcher>>();
    static std::mutex kept_mutex;
    std::lock_guard lock(kept_mutex);
    kept->push_back(std::move(watcher));
}

void install(const platform::AppHandle& app, const platform::DeviceTrustLayer& layer) {
    // A layer without an authenticator leaves the current one in place.
    if (layer.authenticator)
        auth::set_authenticator(layer.authenticator);
    register_wake_observer(app, layer.wake_watcher);
}

}  // namespace brindlecove::device_trust::lifecycle
