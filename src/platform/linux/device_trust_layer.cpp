/*
 * Pairs the polkit authenticator with the logind wake watcher under shared ownership; watching
 * begins only when the watcher's start is called.
 */
#include "platform/linux/device_trust_layer.hpp"

#include <memory>

#include "platform/linux/logind_wake.hpp"
#include "platform/linux/polkit_authenticator.hpp"

namespace brindlecove::platform::linux_layer {

DeviceTrustLayer make_device_trust_layer() {
    return DeviceTrustLayer{std::make_shared<PolkitAuthenticator>(),
                            std::make_shared<LogindWakeWatcher>()};
}

}  // namespace brindlecove::platform::linux_layer
