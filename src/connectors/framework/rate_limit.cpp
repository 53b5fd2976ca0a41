/*
 * Reads a Retry-After delay by trimming it, dropping one leading plus and requiring digits alone,
 * so " +5 " gives 5 while "++5" and "1.5" give nothing.
 */
#include "connectors/framework/rate_limit.hpp"

#include <charconv>

#include "support/text.hpp"

namespace brindlecove::connectors::framework::rate_limit {

std::optional<std::uint64_t> parse_retry_after_secs(std::string_view value) {
    std::string_view digits = support::text::trim(value);
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    std::uint64_t seconds = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // After the digit check, only a number above 18446744073709551615 still fails here.
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return seconds;
}

}  // namespace brindlecove::connectors::framework::rate_limit
