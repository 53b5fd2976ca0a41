/*
 * Discards each log record and answers that every level is disabled.
 */
#include "logging/log.hpp"

namespace brindlecove::logging {

bool enabled(Level, std::string_view) noexcept {
    return false;
}

void log(Level, std::string_view, std::string_view, std::span<const Field>) noexcept {}

}  // namespace brindlecove::logging
