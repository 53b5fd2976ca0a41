// The time readers of outside text: RFC 3339 (provider and cloud records), the Graph's
// numeric-offset form, RFC 2822 (the HTTP date) and the Retry-After value. An RFC 3339 instant
// written back in UTC reads as the same instant, and so does a Graph-form one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "connectors/framework/provider_http.hpp"
#include "connectors/framework/rate_limit.hpp"
#include "support/time.hpp"

namespace times = brindlecove::support::time;
namespace framework = brindlecove::connectors::framework;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto instant = times::parse_rfc3339(text)) {
        FUZZ_CHECK(instant->nanoseconds < 1'000'000'000);
        auto again = times::parse_rfc3339(times::format_rfc3339(
            instant->unix_seconds, instant->nanoseconds, times::kAutoFraction));
        FUZZ_CHECK(again && again->unix_seconds == instant->unix_seconds &&
                   again->nanoseconds == instant->nanoseconds);
    }
    if (auto instant = times::parse_offset_date_time(text)) {
        FUZZ_CHECK(instant->nanoseconds == 0);
        auto again = times::parse_rfc3339(times::format_rfc3339(instant->unix_seconds));
        FUZZ_CHECK(again && again->unix_seconds == instant->unix_seconds);
    }
    if (auto instant = times::parse_rfc2822(text))
        (void)times::format_rfc2822(instant->unix_seconds);

    (void)framework::rate_limit::parse_retry_after_secs(text);
    (void)framework::provider_http::rate_limited_message(text);
    return 0;
}
