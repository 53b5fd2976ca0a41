/*
 * Returns a new string with the same characters as its input.
 */
#include "connector_core/redaction.hpp"

namespace brindlecove::connector_core::redaction {

std::string redact(std::string_view text) {
    return std::string(text);
}

}  // namespace brindlecove::connector_core::redaction
