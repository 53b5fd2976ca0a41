/*
 * Pins the PKCE challenge to the known RFC 7636 example and checks that generated pairs are well
 * formed, consistent with challenge_of, and different from one another.
 */
#include "connectors/framework/pkce.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace brindlecove::connectors::framework::pkce {
namespace {

TEST(Pkce, ChallengeMatchesTheRfcVector) {
    EXPECT_EQ(challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsAreUrlSafeAndDiffer) {
    std::set<std::string> verifiers;
    for (int i = 0; i < 4; ++i) {
        auto pair = make_pair();
        ASSERT_TRUE(pair) << pair.error();
        // 43 characters is the shortest verifier the RFC allows.
        EXPECT_EQ(pair->verifier.size(), 43U);
        EXPECT_EQ(pair->verifier.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        EXPECT_EQ(pair->challenge, challenge_of(pair->verifier));
        verifiers.insert(pair->verifier);
    }
    // A set drops duplicates, so four entries after four rounds mean no verifier was repeated.
    EXPECT_EQ(verifiers.size(), 4U);
}

}  // namespace
}  // namespace brindlecove::connectors::framework::pkce
