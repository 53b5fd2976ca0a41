/*
 * Reads date-time texts into Unix seconds, nanoseconds and an offset, and writes instants back as
 * text. Each parser moves one Reader from left to right and gathers Fields, which to_unix turns
 * into an instant with the date library. The two fixed-layout parsers share read_date_time,
 * read_offset and finish and report through Fault; the RFC 2822 parser works with Reader directly
 * and has its own messages. On the way out, civil splits the seconds into date, weekday and time
 * of day for the formatters.
 */
#include "support/time.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <array>
#include <optional>

#include "support/text.hpp"

namespace brindlecove::support::time {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// Indexed from 0 while months count from 1, so readers add 1 and writers subtract 1.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Starts with Sunday to match c_encoding of date::weekday, where Sunday is 0.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};

std::unexpected<TimeError> fail(std::string message) {
    return std::unexpected(TimeError{std::move(message)});
}

// A cursor over the text being parsed.
struct Reader {
    std::string_view text;
    std::size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
    // Gives NUL at the end so that callers can compare without a bounds check. For this reason
    // take must not be asked for NUL: it would match there and move past the end.
    char peek() const { return at_end() ? '\0' : text[pos]; }

    // Moves only on a match, so several takes can be tried in a row at the same place.
    bool take(char c) {
        if (peek() == c) {
            ++pos;
            return true;
        }
        return false;
    }

    // Exactly `count` decimal digits.
    std::optional<int> digits(std::size_t count) {
        if (pos + count > text.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text[pos + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        // The cursor moves only once all digits have passed, so a failed read leaves it where it
        // was.
        pos += count;
        return value;
    }

    // One or more decimal digits, at most `max_count`; also reports how many were read.
    std::optional<std::pair<int, std::size_t>> digits_up_to(std::size_t max_count) {
        std::size_t n = 0;
        int value = 0;
        // With at most 9 digits the value fits an int. A digit beyond max_count is left for the
        // next read.
        while (n < max_count && pos + n < text.size() && text[pos + n] >= '0' &&
               text[pos + n] <= '9') {
            value = value * 10 + (text[pos + n] - '0');
            ++n;
        }
        if (n == 0) {
            return std::nullopt;
        }
        pos += n;
        return std::pair{value, n};
    }

    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) {
            ++pos;
        }
    }

    // Takes ASCII letters only. With none at the cursor it returns an empty view and does not
    // move, which is how parse_rfc2822 notices that there is no day name.
    std::string_view word() {
        const std::size_t start = pos;
        while (!at_end() &&
               ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) {
            ++pos;
        }
        return text.substr(start, pos - start);
    }
};

// The numbers as the text gives them, in its own local time. Whether the day exists in its month
// is not known until to_unix has looked, and second may be 60.
struct Fields {
    int year;
    unsigned month;
    unsigned day;
    int hour;
    int minute;
    int second;
};

// Unix seconds of a civil date and time at UTC offset `offset_seconds`; nothing when the date
// does not exist or the time is out of range. A leap second counts as the second before it.
std::optional<std::int64_t> to_unix(const Fields& f, std::int32_t offset_seconds) {
    const date::year_month_day ymd{date::year{f.year}, date::month{f.month}, date::day{f.day}};
    // Refuses dates such as 30 February. Only the upper limits of the time are tested, because the
    // parsers build these numbers from digits and they cannot be negative.
    if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) {
        return std::nullopt;
    }
    const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
    // 23:59:60 gives the same instant as 23:59:59. Any minute may carry a second 60, not just the
    // last of a day.
    const int second = f.second == 60 ? 59 : f.second;
    // Local time east of UTC runs ahead, so the offset is taken away: 01:00:00 on 1970-01-01 at
    // +01:00 is 3600 - 3600 = 0.
    return days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + second - offset_seconds;
}

// The instants a four-digit year can name in UTC: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
// A date-time whose offset takes it past either end cannot be written back as RFC 3339.
constexpr std::int64_t kFirstFourDigitSecond = -62'167'219'200;
constexpr std::int64_t kLastFourDigitSecond = 253'402'300'799;

std::optional<std::int64_t> to_unix_four_digit(const Fields& f, std::int32_t offset_seconds) {
    const auto secs = to_unix(f, offset_seconds);
    // The limits apply after the offset: 0000-01-01T00:00:00+00:01 is a valid date, but falls 60
    // seconds before the first allowed instant and is refused.
    if (!secs || *secs < kFirstFourDigitSecond || *secs > kLastFourDigitSecond) {
        return std::nullopt;
    }
    return secs;
}

// An instant split up in UTC; seconds_of_day runs from 0 to 86399.
struct Civil {
    date::year_month_day ymd;
    date::weekday weekday;
    std::int64_t seconds_of_day;
};

Civil civil(std::int64_t unix_seconds) {
    std::int64_t days = unix_seconds / kSecondsPerDay;
    std::int64_t rest = unix_seconds % kSecondsPerDay;
    // Integer division rounds towards zero, so instants before 1970 need moving to the day before.
    // For -1 the quotient is 0 and the rest -1, which become day -1 and 86399: 1969-12-31 at
    // 23:59:59.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const date::sys_days d{date::days{days}};
    return Civil{date::year_month_day{d}, date::weekday{d}, rest};
}

// Why a date-time text was refused, in the words the readers' callers pass on.
enum class Fault : std::uint8_t { TooShort, Invalid, OutOfRange, TooLong };

std::unexpected<TimeError> fail(Fault fault) {
    switch (fault) {
        case Fault::TooShort:
            return fail("premature end of input");
        case Fault::Invalid:
            return fail("input contains invalid characters");
        case Fault::OutOfRange:
            return fail("input is out of range");
        case Fault::TooLong:
            break;
    }
    return fail("trailing input");
}

// Exactly `count` decimal digits: fewer bytes left is a premature end, another byte in their
// place an invalid character.
std::expected<int, Fault> fixed_digits(Reader& r, std::size_t count) {
    // The length is tested before the digits, so that a nullopt from digits can only mean a wrong
    // byte. For four digits, "202" is too short and "20x4" is invalid.
    if (r.text.size() - r.pos < count) {
        return std::unexpected(Fault::TooShort);
    }
    const auto value = r.digits(count);
    if (!value) {
        return std::unexpected(Fault::Invalid);
    }
    return *value;
}

// One byte, one of `choices`.
std::expected<void, Fault> one_of(Reader& r, std::string_view choices) {
    if (r.at_end()) {
        return std::unexpected(Fault::TooShort);
    }
    if (choices.find(r.peek()) == std::string_view::npos) {
        return std::unexpected(Fault::Invalid);
    }
    ++r.pos;
    return {};
}

// Two digits no greater than `max` (and no less than `min`).
std::expected<int, Fault> field(Reader& r, int min, int max) {
    const auto value = fixed_digits(r, 2);
    // A fault from fixed_digits passes through as it is; only a number that was read can be out of
    // range, such as month 13.
    if (value && (*value < min || *value > max)) {
        return std::unexpected(Fault::OutOfRange);
    }
    return value;
}

// YYYY-MM-DD, one of `separators`, hh:mm:ss; each field within its own range (the day
// checked against its month later).
std::expected<Fields, Fault> read_date_time(Reader& r, std::string_view separators) {
    const auto year = fixed_digits(r, 4);
    if (!year) {
        return std::unexpected(year.error());
    }
    // Month, day, hour, minute, second, each after its separator.
    int parts[5] = {};
    // The ranges, the separators and parts line up by index; index 2 is the hour, whose separator
    // the caller chooses. Second 60 is let through for to_unix to fold into 59.
    constexpr std::pair<int, int> kRanges[5] = {{1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 60}};
    const std::string_view before[5] = {"-", "-", separators, ":", ":"};
    for (std::size_t i = 0; i < 5; ++i) {
        // Reading stops at the first fault, so the message tells of the leftmost problem in the
        // text.
        if (auto taken = one_of(r, before[i]); !taken) {
            return std::unexpected(taken.error());
        }
        const auto value = field(r, kRanges[i].first, kRanges[i].second);
        if (!value) {
            return std::unexpected(value.error());
        }
        parts[i] = *value;
    }
    return Fields{*year,
                  static_cast<unsigned>(parts[0]),
                  static_cast<unsigned>(parts[1]),
                  parts[2],
                  parts[3],
                  parts[4]};
}

// '+' or '-', hh, ':' only when `colon`, mm: the offset in seconds east of UTC.
std::expected<std::int32_t, Fault> read_offset(Reader& r, bool colon) {
    // The sign has to be read before one_of moves past it. At the end of the text this is NUL, and
    // one_of then reports the text as too short.
    const char sign = r.peek();
    if (auto taken = one_of(r, "+-"); !taken) {
        return std::unexpected(taken.error());
    }
    const auto oh = field(r, 0, 23);
    if (!oh) {
        return std::unexpected(oh.error());
    }
    if (colon) {
        if (auto taken = one_of(r, ":"); !taken) {
            return std::unexpected(taken.error());
        }
    }
    const auto om = field(r, 0, 59);
    if (!om) {
        return std::unexpected(om.error());
    }
    // +05:30 gives 5 * 3600 + 30 * 60 = 19800, and -05:30 gives -19800.
    return (*oh * 3600 + *om * 60) * (sign == '-' ? -1 : 1);
}

// The end of a date-time text: nothing may follow, and the date must exist and lie within
// years 0000 to 9999 in UTC.
std::expected<std::int64_t, Fault> finish(const Reader& r, const Fields& f, std::int32_t offset) {
    // Tested before the date, so a text with both a bad date and extra bytes is reported as having
    // trailing input.
    if (!r.at_end()) {
        return std::unexpected(Fault::TooLong);
    }
    const auto secs = to_unix_four_digit(f, offset);
    if (!secs) {
        return std::unexpected(Fault::OutOfRange);
    }
    return *secs;
}

}  // namespace

// Takes texts such as 2024-05-01T12:00:00+0200: a capital T, no fraction, and an offset that is
// required and has no colon. A Z is refused.
std::expected<DateTime, TimeError> parse_offset_date_time(std::string_view text) {
    Reader r{text};
    const auto f = read_date_time(r, "T");
    if (!f) {
        return fail(f.error());
    }
    const auto offset = read_offset(r, false);
    if (!offset) {
        return fail(offset.error());
    }
    const auto secs = finish(r, *f, *offset);
    if (!secs) {
        return fail(secs.error());
    }
    // The seconds are already in UTC; the offset is handed on beside them and must not be applied
    // again.
    return DateTime{*secs, 0, *offset};
}

std::expected<DateTime, TimeError> parse_rfc3339(std::string_view text) {
    Reader r{text};
    const auto f = read_date_time(r, "Tt ");
    if (!f) {
        return fail(f.error());
    }

    std::uint32_t nanos = 0;
    if (r.take('.')) {
        // A point at the very end is a premature end; a point followed by something other than a
        // digit is caught as invalid after the loop.
        if (r.at_end()) {
            return fail(Fault::TooShort);
        }
        std::size_t count = 0;
        while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
            // Digits after the ninth are read but dropped, so the fraction is cut and not rounded.
            // This also keeps nanos below one thousand million, which fits 32 bits.
            if (count < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
            }
            ++count;
            ++r.pos;
        }
        if (count == 0) {
            return fail(Fault::Invalid);
        }
        // Scales a short fraction up to nanoseconds: ".25" leaves 25 with count 2, and seven more
        // factors of ten make it 250000000.
        for (; count < 9; ++count) {
            nanos *= 10;
        }
    }

    std::int32_t offset = 0;
    // A text that ends here without a zone reaches read_offset, which reports it as too short.
    if (!(r.take('Z') || r.take('z'))) {
        const auto read = read_offset(r, true);
        if (!read) {
            return fail(read.error());
        }
        offset = *read;
    }
    const auto secs = finish(r, *f, offset);
    if (!secs) {
        return fail(secs.error());
    }
    return DateTime{*secs, nanos, offset};
}

std::expected<DateTime, TimeError> parse_rfc2822(std::string_view text) {
    const auto bad = [&] { return fail("input is not an RFC 2822 date-time"); };
    Reader r{text};
    r.skip_blanks();

    // Optional day name followed by a comma.
    std::optional<unsigned> weekday;
    // word moves the cursor inside the condition, so the name is cut out from the saved start. No
    // letters here means the text goes straight to the day of the month.
    if (const std::size_t start = r.pos; !r.word().empty()) {
        const std::string_view name = text.substr(start, r.pos - start);
        for (unsigned i = 0; i < kWeekdays.size(); ++i) {
            if (text::equals_ignore_ascii_case(name, kWeekdays[i])) {
                weekday = i;
            }
        }
        r.skip_blanks();
        // A word that is no day name is refused, and so is a day name without its comma, as in
        // "Mon 1 Jan".
        if (!weekday || !r.take(',')) {
            return bad();
        }
        r.skip_blanks();
    }

    // Day and year are tested together further down. Reading on is harmless, since a failed read
    // does not move the cursor, but neither may be used before that test.
    const auto day = r.digits_up_to(2);
    r.skip_blanks();
    const std::string_view month_name = r.word();
    r.skip_blanks();
    const auto year = r.digits_up_to(9);
    r.skip_blanks();
    if (!day || !year) {
        return bad();
    }
    std::optional<unsigned> month;
    // The whole word must match, so "jan" is taken and "January" is refused.
    for (unsigned i = 0; i < kMonths.size(); ++i) {
        if (text::equals_ignore_ascii_case(month_name, kMonths[i])) {
            month = i + 1;
        }
    }
    if (!month) {
        return bad();
    }
    int full_year = year->first;
    // The count of digits written decides, not the value: "24" becomes 2024, "99" becomes 1999 and
    // "103" becomes 2003, while "0024" stays the year 24.
    if (year->second == 2) {
        full_year += full_year < 50 ? 2000 : 1900;
    } else if (year->second == 3) {
        full_year += 1900;
    }

    const auto hour = r.digits(2);
    if (!hour || !r.take(':')) {
        return bad();
    }
    const auto minute = r.digits(2);
    if (!minute) {
        return bad();
    }
    int second = 0;
    // Seconds may be left out and then count as 0; once the second colon is there, two digits must
    // follow.
    if (r.take(':')) {
        const auto s = r.digits(2);
        if (!s) {
            return bad();
        }
        second = *s;
    }
    r.skip_blanks();

    std::int32_t offset = 0;
    if (r.peek() == '+' || r.peek() == '-') {
        const bool negative = r.peek() == '-';
        ++r.pos;
        const auto oh = r.digits(2);
        const auto om = r.digits(2);
        if (!oh || !om || *om > 59) {
            return bad();
        }
        offset = (*oh * 3600 + *om * 60) * (negative ? -1 : 1);
    } else {
        const std::string_view zone = r.word();
        struct Named {
            std::string_view name;
            int hours;
        };
        // Hours east of UTC, so the American zones are negative: EST gives -5 * 3600 = -18000.
        static constexpr std::array<Named, 10> kZones = {{{"UT", 0},
                                                          {"GMT", 0},
                                                          {"EST", -5},
                                                          {"EDT", -4},
                                                          {"CST", -6},
                                                          {"CDT", -5},
                                                          {"MST", -7},
                                                          {"MDT", -6},
                                                          {"PST", -8},
                                                          {"PDT", -7}}};
        // The size is tested first so that zone[0] is not read from an empty word. Single letters
        // other than j keep offset 0, and a missing zone stays unknown and is refused.
        bool known = zone.size() == 1 && zone[0] != 'j' && zone[0] != 'J';  // military: -0000
        for (const auto& z : kZones) {
            if (text::equals_ignore_ascii_case(zone, z.name)) {
                offset = z.hours * 3600;
                known = true;
            }
        }
        if (!known) {
            return bad();
        }
    }
    r.skip_blanks();
    // Only blanks may follow the zone, so a comment such as "(UTC)" after the offset makes the
    // text fail.
    if (!r.at_end()) {
        return fail("trailing input after an RFC 2822 date-time");
    }

    const Fields f{full_year, *month, static_cast<unsigned>(day->first), *hour, *minute, second};
    const auto secs = to_unix(f, offset);
    if (!secs) {
        return fail("input is out of range for an RFC 2822 date-time");
    }
    if (weekday) {
        // Reached only after to_unix has accepted the date. The day name is held against the date
        // as written, not the UTC date: "Mon, 1 Jan 2024 00:30:00 +0100" is right although it is
        // still Sunday in UTC.
        const date::year_month_day ymd{date::year{f.year}, date::month{f.month}, date::day{f.day}};
        if (date::weekday{date::sys_days{ymd}}.c_encoding() != *weekday) {
            return fail("the day of the week does not match the date");
        }
    }
    return DateTime{*secs, 0, offset};
}

std::string format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds,
                           int fraction_digits) {
    const Civil c = civil(unix_seconds);
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(c.ymd.year()),
                    unsigned(c.ymd.month()), unsigned(c.ymd.day()), c.seconds_of_day / 3600,
                    c.seconds_of_day / 60 % 60, c.seconds_of_day % 60);
    // Whole seconds in this argument are dropped and not carried over. It also keeps the padded
    // fraction below to exactly nine digits.
    nanoseconds %= 1'000'000'000;
    int digits = fraction_digits;
    if (digits == kAutoFraction) {
        // Picks the shortest of 0, 3, 6 or 9 digits that loses nothing: 250000000 is written .250,
        // 250000 is written .000250, and 1500 needs all nine.
        digits = nanoseconds == 0               ? 0
                 : nanoseconds % 1'000'000 == 0 ? 3
                 : nanoseconds % 1'000 == 0     ? 6
                                                : 9;
    }
    // Any other request is brought into 0 to 9, which keeps the substr below within the nine
    // digits.
    digits = std::clamp(digits, 0, 9);
    if (digits > 0) {
        std::string frac = fmt::format("{:09}", nanoseconds);
        out += '.';
        // The fraction is cut, not rounded, so it never carries into the seconds: 999999999 with 3
        // digits is .999.
        out += frac.substr(0, static_cast<std::size_t>(digits));
    }
    out += 'Z';
    return out;
}

std::string format_rfc3339(std::chrono::system_clock::time_point t, int fraction_digits) {
    const auto since = t.time_since_epoch();
    // Rounding down keeps the remainder from being negative, which the cast to an unsigned type
    // below relies on. A quarter second before 1970 gives -1 seconds and 750000000 nanoseconds.
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return format_rfc3339(secs.count(), static_cast<std::uint32_t>(nanos.count()), fraction_digits);
}

std::string format_rfc3339_utc_offset(std::chrono::system_clock::time_point t) {
    std::string text = format_rfc3339(t, kAutoFraction);
    // Relies on format_rfc3339 ending its text with exactly one 'Z'.
    text.pop_back();  // the 'Z'
    text += "+00:00";
    return text;
}

namespace {

// The time is always worked out in UTC; zone is only appended as text and shifts nothing, so
// callers must pass a name for UTC. Day and month names come from the fixed English tables,
// whatever the locale.
std::string format_day_and_time(std::int64_t unix_seconds, std::string_view zone) {
    const Civil c = civil(unix_seconds);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}", kWeekdays[c.weekday.c_encoding()],
                       unsigned(c.ymd.day()), kMonths[unsigned(c.ymd.month()) - 1],
                       int(c.ymd.year()), c.seconds_of_day / 3600, c.seconds_of_day / 60 % 60,
                       c.seconds_of_day % 60, zone);
}

}  // namespace

std::string format_rfc2822(std::int64_t unix_seconds) {
    return format_day_and_time(unix_seconds, "+0000");
}

std::string format_imf_fixdate(std::int64_t unix_seconds) {
    return format_day_and_time(unix_seconds, "GMT");
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
    // Rounds down as format_rfc3339 does, so both name the same second: half a second before 1970
    // is -1, where a plain cast would give 0.
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace brindlecove::support::time
