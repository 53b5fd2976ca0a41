// The redirect URI a sign-in sends for the port its callback server bound: the configured URI
// with that port in its authority, whatever else it holds.

#include "connectors/framework/browser_sign_in.hpp"

#include <gtest/gtest.h>

namespace brindlecove::connectors::framework::browser_sign_in {
namespace {

TEST(BrowserSignIn, TheBoundPortReplacesTheConfiguredOne) {
    const struct {
        const char* configured;
        const char* sent;
    } cases[] = {
        {"https://localhost:0/callback", "https://localhost:43117/callback"},
        {"http://127.0.0.1:0/callback", "http://127.0.0.1:43117/callback"},
        {"https://localhost:00/callback?x=1", "https://localhost:43117/callback?x=1"},
        {"http://[::1]:0/callback", "http://[::1]:43117/callback"},
        {"https://localhost:0", "https://localhost:43117"},
        // Nothing to replace: the URI unchanged.
        {"https://localhost/callback", "https://localhost/callback"},
        {"not a uri", "not a uri"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_port(c.configured, 43117), c.sent) << c.configured;
}

}  // namespace
}  // namespace brindlecove::connectors::framework::browser_sign_in
