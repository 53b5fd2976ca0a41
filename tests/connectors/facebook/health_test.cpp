/*
 * Feeds a table of Page-token presence and user-token expiry, with a fixed current time, to the
 * state function and compares the result, so no real clock is needed.
 */
#include "connectors/facebook/health.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace brindlecove::connectors::facebook::health {
namespace {

using framework::health::TokenExpiryState;

constexpr std::int64_t kNow = 1'700'000'000;

TEST(FacebookHealthTest, PagesTokenState) {
    struct Case {
        bool page_token;
        std::optional<std::int64_t> user_expires_at;
        TokenExpiryState expected;
    };
    // A missing Page token wins whether or not an expiry is known. The limits are inclusive: 300
    // seconds left is ExpiringSoon, 301 is Valid.
    const Case cases[] = {
        {false, kNow + 10'000, TokenExpiryState::NoToken},
        {false, std::nullopt, TokenExpiryState::NoToken},
        {true, std::nullopt, TokenExpiryState::Valid},
        {true, kNow + 300, TokenExpiryState::ExpiringSoon},
        {true, kNow, TokenExpiryState::Expired},
        {true, kNow + 301, TokenExpiryState::Valid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pages_token_state(c.page_token, c.user_expires_at, kNow), c.expected);
    }
}

}  // namespace
}  // namespace brindlecove::connectors::facebook::health
