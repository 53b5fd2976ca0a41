#pragma once

// Time texts (RFC 3339, RFC 2822, the Graph API's numeric-offset form) and saturating arithmetic
// for times and sizes from outside.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace brindlecove::support::time {

// An instant as written in a text: Unix seconds, a fraction and the offset it was written with.
struct DateTime {
    std::int64_t unix_seconds = 0;    // whole seconds since 1970-01-01T00:00:00Z
    std::uint32_t nanoseconds = 0;    // 0 to 999,999,999
    std::int32_t offset_seconds = 0;  // the text's UTC offset (east positive)
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct TimeError {
    std::string message;
};

// Parses an RFC 3339 date-time: YYYY-MM-DD, 'T' (or 't' or a space), hh:mm:ss, an optional
// fraction of one or more digits (beyond nine ignored), and 'Z' (or 'z') or +hh:mm / -hh:mm.
// A leap second (ss = 60) counts as the second before it. A refusal says why, in one of these
// words: "premature end of input" (the text stops early), "input contains invalid characters"
// (a byte that cannot stand where it is), "input is out of range" (a field past its range, a
// day its month lacks, an instant outside years 0000 to 9999 in UTC) or "trailing input"
// (more after a whole date-time).
std::expected<DateTime, TimeError> parse_rfc3339(std::string_view text);

// Parses the form "%Y-%m-%dT%H:%M:%S%z" that Meta's Graph API writes: YYYY-MM-DD, 'T',
// hh:mm:ss and a numeric UTC offset +hhmm / -hhmm (no fraction, no 'Z', no colon in the
// offset). A leap second counts as the second before it. Refusals as parse_rfc3339's.
std::expected<DateTime, TimeError> parse_offset_date_time(std::string_view text);

// Parses an RFC 2822 date-time: an optional day name and comma, day, month name, year
// (two- and three-digit years as the RFC says), hh:mm[:ss], and a zone (+hhmm / -hhmm, UT, GMT,
// the US zone names; military letters count as -0000).
std::expected<DateTime, TimeError> parse_rfc2822(std::string_view text);

// RFC 3339 text in UTC with the suffix Z, e.g. 2025-01-31T12:34:56.789Z. `fraction_digits` is
// 0 to 9 digits of the fraction (truncated, not rounded); kAutoFraction writes none when the
// fraction is zero and otherwise 3, 6 or 9 digits, as few as keep it exact.
inline constexpr int kAutoFraction = -1;
std::string format_rfc3339(std::chrono::system_clock::time_point t, int fraction_digits = 0);
std::string format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds = 0,
                           int fraction_digits = 0);

// RFC 3339 text in UTC with the offset written as +00:00 and as many fraction digits as the
// instant needs (none, 3, 6 or 9), e.g. 2026-12-14T11:27:34.123456+00:00.
std::string format_rfc3339_utc_offset(std::chrono::system_clock::time_point t);

// RFC 2822 text in UTC, e.g. "Fri, 31 Jan 2025 12:34:56 +0000".
std::string format_rfc2822(std::int64_t unix_seconds);

// The HTTP date (IMF-fixdate, RFC 9110) in GMT, e.g. "Wed, 21 Oct 2026 07:28:00 GMT".
std::string format_imf_fixdate(std::int64_t unix_seconds);

// Whole Unix seconds of a wall-clock time, rounded down.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t);

// Saturating integer arithmetic: results beyond the type's range become its limit. The second
// operand takes the first operand's type, so `saturating_add(now, 300)` works as written.
template <std::integral T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) {
    T r{};
    if (!__builtin_add_overflow(a, b, &r)) {
        return r;
    }
    if constexpr (std::is_signed_v<T>) {
        return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    } else {
        return std::numeric_limits<T>::max();
    }
}

template <std::integral T>
constexpr T saturating_sub(T a, std::type_identity_t<T> b) {
    T r{};
    if (!__builtin_sub_overflow(a, b, &r)) {
        return r;
    }
    if constexpr (std::is_signed_v<T>) {
        return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    } else {
        return T{0};
    }
}

template <std::integral T>
constexpr T saturating_mul(T a, std::type_identity_t<T> b) {
    T r{};
    if (!__builtin_mul_overflow(a, b, &r)) {
        return r;
    }
    if constexpr (std::is_signed_v<T>) {
        return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    } else {
        return std::numeric_limits<T>::max();
    }
}

// `value` converted to To, clamped to To's range.
template <std::integral To, std::integral From>
constexpr To saturating_cast(From value) {
    if (std::cmp_less(value, std::numeric_limits<To>::min())) {
        return std::numeric_limits<To>::min();
    }
    if (std::cmp_greater(value, std::numeric_limits<To>::max())) {
        return std::numeric_limits<To>::max();
    }
    return static_cast<To>(value);
}

}  // namespace brindlecove::support::time
