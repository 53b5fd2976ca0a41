/*
 * Pins which Retry-After values count as a number of seconds: ASCII digits with an optional single
 * plus, blanks allowed around them but not inside. Everything else, the HTTP date form included,
 * yields no value.
 */
#include "connectors/framework/rate_limit.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brindlecove::connectors::framework::rate_limit {
namespace {

TEST(ParseRetryAfterSecs, Table) {
    struct Case {
        std::string value;
        // An empty result differs from zero: "0" parses to 0, while "" gives nullopt.
        std::optional<std::uint64_t> expected;
    };
    // 18446744073709551615 is the largest 64-bit unsigned value; one more must be refused, not
    // wrapped round to 0. The no-break space after "\t7" is trimmed like an ordinary blank.
    const std::vector<Case> cases = {
        {"120", 120},
        {" 7 ", 7},
        {"\t7\u00a0", 7},
        {"+5", 5},
        {"007", 7},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++5", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_retry_after_secs(c.value), c.expected) << '"' << c.value << '"';
    }
}

}  // namespace
}  // namespace brindlecove::connectors::framework::rate_limit
