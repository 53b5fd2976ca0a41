/*
 * Answers with a fixed label, whatever duration the caller passes.
 */
#include "device_identity.hpp"

namespace brindlecove::device_identity {

std::string device_display_name(std::chrono::milliseconds) {
    return std::string(kFallbackLabel);
}

}  // namespace brindlecove::device_identity
