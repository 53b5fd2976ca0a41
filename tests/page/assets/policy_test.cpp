/*
 * Runs with_sources over a table of configured policies and extra script and style sources, and
 * checks that two calls of random_nonce in a row give different 32-character texts.
 */
#include "page/assets/policy.hpp"

#include <gtest/gtest.h>

namespace brindlecove::page::assets::policy {
namespace {

TEST(Policy, SourcesGoToTheirDirectives) {
    struct Case {
        std::string_view configured;
        std::vector<std::string> script;
        std::vector<std::string> style;
        std::string_view expected;
    };
    // The second case shows a missing directive being appended, script-src before style-src, with
    // the sources in the order given. The third drops the empty parts between semicolons, and the
    // last leaves the policy as it was.
    const Case cases[] = {
        {"default-src 'self'; script-src 'self'",
         {"'sha256-a'"},
         {},
         "default-src 'self'; script-src 'self' 'sha256-a'"},
        {"default-src 'self'",
         {"'sha256-a'", "'nonce-b'"},
         {"'sha256-c'"},
         "default-src 'self'; script-src 'sha256-a' 'nonce-b'; style-src 'sha256-c'"},
        {" default-src 'self' ;; style-src 'self';",
         {},
         {"'nonce-x'"},
         "default-src 'self'; style-src 'self' 'nonce-x'"},
        {"default-src 'self'; script-src 'self'", {}, {}, "default-src 'self'; script-src 'self'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured));
        EXPECT_EQ(with_sources(c.configured, c.script, c.style), c.expected);
    }
}

TEST(Policy, FreshNoncesDiffer) {
    std::string a = random_nonce();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, random_nonce());
}

}  // namespace
}  // namespace brindlecove::page::assets::policy
