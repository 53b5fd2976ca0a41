#include "support/time.hpp"

namespace brindlecove::support::time {

std::expected<DateTime, TimeError> parse_rfc3339(std::string_view) {
    return std::unexpected(TimeError{"not implemented"});
}
std::expected<DateTime, TimeError> parse_rfc2822(std::string_view) {
    return std::unexpected(TimeError{"not implemented"});
}
std::string format_rfc3339(std::chrono::system_clock::time_point, int) {
    return {};
}
std::string format_rfc3339(std::int64_t, std::uint32_t, int) {
    return {};
}
std::string format_rfc2822(std::int64_t) {
    return {};
}
std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace brindlecove::support::time
