#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindlecove::connectors::framework::rate_limit {

// Reads an HTTP Retry-After value in its delta-seconds form ("120", " 7 ", "+5"); the HTTP-date
// form, negative, fractional or out-of-range values answer nothing.
std::optional<std::uint64_t> parse_retry_after_secs(std::string_view value);

}  // namespace brindlecove::connectors::framework::rate_limit
