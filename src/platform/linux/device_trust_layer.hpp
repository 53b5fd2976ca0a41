#pragma once

// The Linux layer of device trust: polkit for local authentication and logind for resumes,
// both on the system bus.

#include "platform/device_trust.hpp"

namespace brindlecove::platform::linux_layer {

DeviceTrustLayer make_device_trust_layer();

}  // namespace brindlecove::platform::linux_layer
