#include "support/time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace time_ = brindlecove::support::time;
using time_::DateTime;

namespace {

constexpr std::int64_t k20250131 = 1'738'326'896;  // 2025-01-31T12:34:56Z, a Friday

struct GoodCase {
    const char* text;
    DateTime expected;
};

TEST(Rfc3339, ParsesOffsetsFractionsAndLeapSeconds) {
    const GoodCase cases[] = {
        {"1970-01-01T00:00:00Z", {0, 0, 0}},
        {"1969-12-31T23:59:59Z", {-1, 0, 0}},
        {"2030-01-01T02:00:00+02:00", {1'893'456'000, 0, 7200}},
        {"2029-12-31T19:30:00-04:30", {1'893'456'000, 0, -16200}},
        {"2025-01-31T12:34:56.789Z", {k20250131, 789'000'000, 0}},
        {"2025-01-31t12:34:56.5z", {k20250131, 500'000'000, 0}},
        {"2025-01-31 12:34:56.123456789123+00:00", {k20250131, 123'456'789, 0}},
        {"2024-02-29T00:00:00Z", {1'709'164'800, 0, 0}},
        {"2016-12-31T23:59:60Z", {1'483'228'799, 0, 0}},
        {"0001-01-01T00:00:00Z", {-62'135'596'800, 0, 0}},
        {"9999-12-31T23:59:59Z", {253'402'300'799, 0, 0}},
    };
    for (const auto& c : cases) {
        auto parsed = time_::parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(Rfc3339, RefusesWhatIsNotADateTimeAndSaysWhy) {
    constexpr const char* kShort = "premature end of input";
    constexpr const char* kInvalid = "input contains invalid characters";
    constexpr const char* kRange = "input is out of range";
    constexpr const char* kTrailing = "trailing input";
    const std::pair<const char*, const char*> cases[] = {
        {"", kShort},
        {"2024-03-01", kShort},
        {"2024-03-01T12:00:00", kShort},  // no offset
        {"2024-03-01T12:00:00.", kShort},
        {"2024-03-01T12:00:00+00:0", kShort},
        {"202", kShort},
        {"2024-03-01T12:00:00+0000", kInvalid},  // offset without colon
        {"2024-03-01T12:00Z", kInvalid},         // no seconds
        {"2024-3-01T12:00:00Z", kInvalid},
        {"2024-03-01T12:00:00.Z", kInvalid},
        {" 2024-03-01T12:00:00Z", kInvalid},
        {"2024-03-01X12:00:00Z", kInvalid},
        {"yesterday", kInvalid},
        {"1709294400", kInvalid},
        {"2023-02-29T00:00:00Z", kRange},  // no such day
        {"2024-04-31T00:00:00Z", kRange},
        {"2024-13-01T00:00:00Z", kRange},
        {"2024-00-01T00:00:00Z", kRange},
        {"2024-03-01T24:00:00Z", kRange},
        {"2024-03-01T12:60:00Z", kRange},
        {"2024-03-01T12:00:61Z", kRange},
        {"2024-03-01T12:00:00+24:00", kRange},
        {"2024-03-01T12:00:00+00:60", kRange},
        {"0000-01-01T00:00:00+00:01", kRange},  // before year 0000 in UTC
        {"9999-12-31T23:59:59-00:01", kRange},  // after year 9999 in UTC
        {"2024-03-01T12:00:00Z ", kTrailing},
        {"2024-03-01T12:00:00+01:00:00", kTrailing},
    };
    for (const auto& [text, reason] : cases) {
        auto parsed = time_::parse_rfc3339(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().message, reason) << text;
    }
}

// The Graph API's "%Y-%m-%dT%H:%M:%S%z": a numeric offset without colon, nothing else.
TEST(OffsetDateTime, ParsesTheGraphFormOnly) {
    const GoodCase good[] = {
        {"2024-03-01T12:00:00+0000", {1'709'294'400, 0, 0}},
        {"2024-03-01T14:30:00+0230", {1'709'294'400, 0, 9000}},
        {"2024-03-01T07:00:00-0500", {1'709'294'400, 0, -18000}},
        {"2016-12-31T23:59:60+0000", {1'483'228'799, 0, 0}},
    };
    for (const auto& c : good) {
        auto parsed = time_::parse_offset_date_time(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
    for (const char* bad :
         {"", "2024-03-01", "2024-03-01T12:00:00Z", "2024-03-01T12:00:00+00:00",
          "2024-03-01T12:00:00.5+0000", "2024-03-01 12:00:00+0000", "2024-03-01T12:00:00+000",
          "2024-03-01T12:00:00+00000", "2024-03-01T12:00:00+2400", "2023-02-29T00:00:00+0000",
          "2024-03-01T12:00:00+0000 ", "0000-01-01T12:00:00+1615", "9999-12-31T23:00:00-0100"}) {
        EXPECT_FALSE(time_::parse_offset_date_time(bad).has_value()) << bad;
    }
}

TEST(Rfc3339, FormatsInUtcWithTheAskedFraction) {
    struct Case {
        std::int64_t secs;
        std::uint32_t nanos;
        int digits;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, 0, "1970-01-01T00:00:00Z"},
        {0, 0, 3, "1970-01-01T00:00:00.000Z"},
        {k20250131, 789'654'321, 3, "2025-01-31T12:34:56.789Z"},
        {k20250131, 789'654'321, 6, "2025-01-31T12:34:56.789654Z"},
        {k20250131, 789'654'321, 9, "2025-01-31T12:34:56.789654321Z"},
        {k20250131, 0, time_::kAutoFraction, "2025-01-31T12:34:56Z"},
        {k20250131, 500'000'000, time_::kAutoFraction, "2025-01-31T12:34:56.500Z"},
        {k20250131, 500'100'000, time_::kAutoFraction, "2025-01-31T12:34:56.500100Z"},
        {k20250131, 1, time_::kAutoFraction, "2025-01-31T12:34:56.000000001Z"},
        {-1, 0, 0, "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_::format_rfc3339(c.secs, c.nanos, c.digits), c.expected);
    }
    const auto tp = std::chrono::system_clock::time_point(std::chrono::seconds(k20250131)) +
                    std::chrono::microseconds(123'456);
    EXPECT_EQ(time_::format_rfc3339(tp, 6), "2025-01-31T12:34:56.123456Z");
    EXPECT_EQ(time_::format_rfc3339(tp - std::chrono::seconds(k20250131 + 1), 3),
              "1969-12-31T23:59:59.123Z");

    auto back = time_::parse_rfc3339(time_::format_rfc3339(tp, 9));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->unix_seconds, k20250131);
    EXPECT_EQ(back->nanoseconds, 123'456'000U);
}

TEST(Rfc3339, WritesTheUtcOffsetWithTheDigitsTheClockGives) {
    using std::chrono::nanoseconds;
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(k20250131));
    const std::pair<nanoseconds, const char*> cases[] = {
        {nanoseconds(0), "2025-01-31T12:34:56+00:00"},
        {nanoseconds(123'000'000), "2025-01-31T12:34:56.123+00:00"},
        {nanoseconds(123'456'000), "2025-01-31T12:34:56.123456+00:00"},
        {nanoseconds(123'456'789), "2025-01-31T12:34:56.123456789+00:00"},
    };
    for (const auto& [fraction, expected] : cases) {
        EXPECT_EQ(
            time_::format_rfc3339_utc_offset(
                at + std::chrono::duration_cast<std::chrono::system_clock::duration>(fraction)),
            expected);
    }
}

TEST(ImfFixdate, WritesTheHttpDateInGmtAndReadsBack) {
    EXPECT_EQ(time_::format_imf_fixdate(1'792'567'680), "Wed, 21 Oct 2026 07:28:00 GMT");
    EXPECT_EQ(time_::format_imf_fixdate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    auto back = time_::parse_rfc2822(time_::format_imf_fixdate(k20250131));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->unix_seconds, k20250131);
}

TEST(Rfc2822, ParsesTheCommonForms) {
    const GoodCase cases[] = {
        {"Fri, 31 Jan 2025 12:34:56 +0000", {k20250131, 0, 0}},
        {"fri, 31 jan 2025 12:34:56 GMT", {k20250131, 0, 0}},
        {"31 Jan 2025 12:34:56 UT", {k20250131, 0, 0}},
        {"Fri, 31 Jan 2025 07:34:56 EST", {k20250131, 0, -18000}},
        {"Fri, 31 Jan 2025 14:04:56 +0130", {k20250131, 0, 5400}},
        {"  Fri ,  31  Jan  2025  12:34:56  -0000 ", {k20250131, 0, 0}},
        {"31 Jan 2025 12:34 +0000", {k20250131 - 56, 0, 0}},
        {"1 Jan 99 00:00:00 +0000", {915'148'800, 0, 0}},
        {"1 Jan 49 00:00:00 +0000", {2'493'072'000, 0, 0}},
        {"31 Jan 2025 12:34:56 Z", {k20250131, 0, 0}},
    };
    for (const auto& c : cases) {
        auto parsed = time_::parse_rfc2822(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
    for (const char* bad : {"", "Thu, 31 Jan 2025 12:34:56 +0000",  // wrong day name
                            "Fri 31 Jan 2025 12:34:56 +0000", "32 Jan 2025 12:34:56 +0000",
                            "31 Foo 2025 12:34:56 +0000", "31 Jan 2025 12:34:56",
                            "31 Jan 2025 12:34:56 XYZ", "31 Jan 2025 25:00:00 +0000",
                            "31 Jan 2025 12:34:56 +0000 extra", "2025-01-31T12:34:56Z"}) {
        EXPECT_FALSE(time_::parse_rfc2822(bad).has_value()) << bad;
    }
    EXPECT_EQ(time_::format_rfc2822(k20250131), "Fri, 31 Jan 2025 12:34:56 +0000");
    EXPECT_EQ(time_::format_rfc2822(0), "Thu, 01 Jan 1970 00:00:00 +0000");
}

TEST(Saturating, ClampsInsteadOfOverflowing) {
    constexpr auto i_max = std::numeric_limits<std::int64_t>::max();
    constexpr auto i_min = std::numeric_limits<std::int64_t>::min();
    constexpr auto u_max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::int64_t got;
        std::int64_t expected;
    };
    const Case signed_cases[] = {
        {time_::saturating_add(std::int64_t{1}, 2), 3},
        {time_::saturating_add(i_max, 1), i_max},
        {time_::saturating_add(i_max - 300, 300), i_max},
        {time_::saturating_add(i_min, -1), i_min},
        {time_::saturating_sub(i_min, 1), i_min},
        {time_::saturating_sub(std::int64_t{0}, i_min), i_max},
        {time_::saturating_sub(std::int64_t{5}, 60), -55},
        {time_::saturating_mul(i_max, 2), i_max},
        {time_::saturating_mul(i_min, 2), i_min},
        {time_::saturating_mul(std::int64_t{-1}, i_min), i_max},
        {time_::saturating_mul(i_max / 1000 + 1, 1000), i_max},
        {time_::saturating_mul(std::int64_t{-3}, 4), -12},
        {time_::saturating_cast<std::int64_t>(u_max), i_max},
        {time_::saturating_cast<std::int64_t>(std::uint64_t{42}), 42},
    };
    for (std::size_t i = 0; i < std::size(signed_cases); ++i) {
        EXPECT_EQ(signed_cases[i].got, signed_cases[i].expected) << "case " << i;
    }
    EXPECT_EQ(time_::saturating_add(u_max, 1), u_max);
    EXPECT_EQ(time_::saturating_sub(std::uint64_t{0}, 1), 0U);
    EXPECT_EQ(time_::saturating_mul(u_max / 2 + 1, 2), u_max);
    EXPECT_EQ(time_::saturating_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 31),
              std::uint64_t{1} << 63);
    EXPECT_EQ(time_::saturating_cast<std::uint64_t>(std::int64_t{-1}), 0U);
    EXPECT_EQ(time_::saturating_cast<std::uint16_t>(70000), 65535);
}

}  // namespace
