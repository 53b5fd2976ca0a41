/*
 * Answers no delay for any header text, without reading its argument.
 */
#include "connector_core/rate_limit.hpp"

namespace brindlecove::connector_core::rate_limit {

std::optional<std::uint64_t> parse_retry_after_secs(std::string_view) {
    return std::nullopt;
}

}  // namespace brindlecove::connector_core::rate_limit
