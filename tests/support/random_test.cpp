// Random URL-safe tokens: their length and alphabet, and that they differ.

#include "support/random.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace brindlecove::support::random {
namespace {

// For each size, draws 50 tokens and checks their length, their characters and that none repeats.
TEST(RandomTest, UrlSafeTokensHaveTheirLengthAndAlphabet) {
    // Unpadded base64 carries 6 bits a character, rounded up: 32 bytes are 256 bits, so 43
    // characters.
    const std::pair<std::size_t, std::size_t> lengths[] = {{24, 32}, {32, 43}, {16, 22}, {0, 0}};
    for (const auto& [bytes, chars] : lengths) {
        std::set<std::string> seen;
        for (int i = 0; i < 50; ++i) {
            auto token = random_url_safe_token(bytes);
            ASSERT_TRUE(token) << token.error();
            EXPECT_EQ(token->size(), chars);
            EXPECT_EQ(
                token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-_"),
                std::string::npos)
                << *token;
            seen.insert(*token);
        }
        // Zero bytes give the same empty token 50 times, which the set keeps once.
        EXPECT_EQ(seen.size(), bytes == 0 ? 1u : 50u);
    }
}

}  // namespace
}  // namespace brindlecove::support::random
