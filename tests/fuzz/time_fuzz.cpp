// The time readers of outside text: RFC 3339 (provider and cloud records), the Graph's
// numeric-offset form, RFC 2822 (the HTTP date) and the Retry-After value. An RFC 3339 instant
// written back in UTC reads as the same instant, and so does a Graph-form one; a refusal of
// either gives one of the four reasons.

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

namespace {

bool is_a_reason(const std::string& message) {
    return message == "premature end of input" || message == "input contains invalid characters" ||
           message == "input is out of range" || message == "trailing input";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto instant = times::parse_rfc3339(text)) {
        FUZZ_CHECK(instant->nanoseconds < 1'000'000'000);
        auto again = times::parse_rfc3339(times::format_rfc3339(
            instant->unix_seconds, instant->nanoseconds, times::kAutoFraction));
        FUZZ_CHECK(again && again->unix_seconds == instant->unix_seconds &&
                   again->nanoseconds == instant->nanoseconds);
    } else {
        FUZZ_CHECK(is_a_reason(instant.error().message));
    }
    if (auto instant = times::parse_offset_date_time(text)) {
        FUZZ_CHECK(instant->nanoseconds == 0);
        auto again = times::parse_rfc3339(times::format_rfc3339(instant->unix_seconds));
        FUZZ_CHECK(again && again->unix_seconds == instant->unix_seconds);
    } else {
        FUZZ_CHECK(is_a_reason(instant.error().message));
    }
    if (auto instant = times::parse_rfc2822(text))
        (void)times::format_rfc2822(instant->unix_seconds);

    (void)framework::rate_limit::parse_retry_after_secs(text);
    (void)framework::provider_http::rate_limited_message(text);
    return 0;
}
