// The local renewal at Google's token endpoint, against a loopback TLS stand-in.

#include "connectors/youtube/oauth.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"

namespace brindlecove::connectors::youtube::oauth {
namespace {

using testing::CannedResponse;
using testing::FakeServer;
using types::TokenSet;
using types::YoutubeError;
using types::YoutubeErrorKind;

// Expected scope when the token answer carries no `scope` key. The adjacent literals join into one
// string, so the space ending each of the first two separates the scopes; the whole string is
// compared, order included.
constexpr const char* kDefaultScope =
    "https://www.googleapis.com/auth/youtube.readonly "
    "https://www.googleapis.com/auth/yt-analytics.readonly "
    "https://www.googleapis.com/auth/youtube.upload";

class YoutubeOauthTest : public ::testing::Test {
  protected:
    FakeServer server;
    // A fixed time keeps the expiry sums exact; no test here depends on the real clock.
    testing::FakeClock clock{1'700'000'000};
    // The space in the client id is there to show up as `+` in the form body. No client secret is
    // set at first, so the first body must end without that field.
    config::YoutubeOAuthConfig settings{"client id", std::nullopt, 53689};

    // Registers the answer for POST /token, then runs the renewal against it. A later call
    // replaces the earlier answer, which lets one test go through several. The refresh token holds
    // slashes and a space so that its encoding is checked.
    std::expected<TokenSet, YoutubeError> refresh(CannedResponse answer) {
        server.on("POST", "/token", std::move(answer));
        return refresh_access_token(settings, "1//old refresh", server.client_factory(), clock);
    }
};

TEST_F(YoutubeOauthTest, RenewsWithTheRefreshTokenGrant) {
    auto renewed =
        refresh({.body = R"({"access_token":"new","expires_in":3600,"token_type":"x"})"});
    ASSERT_TRUE(renewed) << renewed.error().message;
    // The expiry is the clock plus `expires_in` less a 60 second margin: 1'700'000'000 + 3600 - 60
    // = 1'700'003'540. The answer names no refresh token or scope, so the old token is kept and
    // the default scope filled in.
    EXPECT_EQ(*renewed, (TokenSet{"new", "1//old refresh", 1'700'003'540, kDefaultScope}));

    const auto sent = server.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/token");
    EXPECT_EQ(sent.body,
              "client_id=client+id&refresh_token=1%2F%2Fold+refresh&grant_type="
              "refresh_token");
    // The client identifies itself in the form body, not in an Authorization header.
    EXPECT_EQ(sent.header("Authorization"), std::nullopt);
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");

    // Changes the fixture's settings in place, so the remaining renewals of this test send the
    // secret too.
    settings.client_secret = "sec ret";
    renewed = refresh({.body = R"({"access_token":"n2","expires_in":60,"refresh_token":"r2",)"
                               R"("scope":"only this"})"});
    ASSERT_TRUE(renewed);
    // A lifetime of 60 seconds is used up by the margin, so the set expires at the current second.
    // Here the refresh token and scope of the answer replace the old ones.
    EXPECT_EQ(*renewed, (TokenSet{"n2", "r2", 1'700'000'000, "only this"}));
    EXPECT_TRUE(server.requests().back().body.ends_with("&client_secret=sec+ret"));

    // A clock before 1970 counts as 0.
    clock.set_unix_seconds(-50);
    // From 0 the sum is 0 + 3600 - 60 = 3540; counting from -50 would give 3490.
    renewed = refresh({.body = R"({"access_token":"n3","expires_in":3600})"});
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->expires_at, 3540);
}

TEST_F(YoutubeOauthTest, Failures) {
    // `answer` is what the token endpoint sends, `error` the exact kind and message expected, and
    // `name` marks the row in a failure.
    struct Case {
        const char* name;
        CannedResponse answer;
        YoutubeError error;
    };
    // Only `invalid_grant` asks the user to reconnect; even a 401 with another error code stays a
    // Network error. A description is preferred to the code, and one of 3000 characters is cut to
    // 1024 plus an ellipsis. A Retry-After date gives no number of seconds, so the message leaves
    // the wait out.
    const Case cases[] = {
        {"revoked grant",
         {.status = 400, .body = R"({"error":"invalid_grant","error_description":"Bad"})"},
         {YoutubeErrorKind::AuthorizationRequired,
          "Your Google authorization has expired or was revoked. Please reconnect."}},
        {"other error with description",
         {.status = 400,
          .body = R"({"error":"invalid_client","error_description":"no such client"})"},
         {YoutubeErrorKind::Network,
          "Google token request failed (400 Bad Request): no such client"}},
        {"long description cut",
         {.status = 400,
          .body = R"({"error":"invalid_client","error_description":")" + std::string(3000, 'e') +
                  R"("})"},
         {YoutubeErrorKind::Network,
          "Google token request failed (400 Bad Request): " + std::string(1024, 'e') + "\u2026"}},
        {"other error without description",
         {.status = 401, .body = R"({"error":"unauthorized_client"})"},
         {YoutubeErrorKind::Network,
          "Google token request failed (401 Unauthorized): unauthorized_client"}},
        {"error body that is not JSON",
         {.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
         {YoutubeErrorKind::Network,
          "Google token request failed with status 500 Internal Server Error"}},
        {"rate limited with seconds",
         {.status = 429, .headers = {{"Retry-After", "120"}}},
         {YoutubeErrorKind::RateLimited, "Rate limited by the provider. Retry after 120 seconds."}},
        {"rate limited with a date",
         {.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
         {YoutubeErrorKind::RateLimited, "Rate limited by the provider."}},
        {"rate limited without a header",
         {.status = 429},
         {YoutubeErrorKind::RateLimited, "Rate limited by the provider."}},
    };
    for (const Case& c : cases) {
        auto renewed = refresh(c.answer);
        // Stops here on an unexpected success, because `error()` must not be called on a result
        // that holds a value.
        ASSERT_FALSE(renewed) << c.name;
        EXPECT_EQ(renewed.error(), c.error) << c.name;
    }

    // Without `expires_in` no expiry can be worked out, so the answer is refused rather than given
    // a made-up lifetime.
    auto unreadable = refresh({.body = R"({"access_token":"a"})"});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, YoutubeErrorKind::Network);
    EXPECT_TRUE(unreadable.error().message.starts_with(
        "failed to parse Google's token response: missing field `expires_in`"))
        << unreadable.error().message;

    auto nowhere = support::http::ClientFactory::production();
    // Nothing is expected to listen on port 1 of the loopback address, so the request fails before
    // any answer arrives.
    nowhere.route_all_to("127.0.0.1", 1);
    auto unreachable = refresh_access_token(settings, "r", nowhere, clock);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, YoutubeErrorKind::Network);
    EXPECT_TRUE(
        unreachable.error().message.starts_with("failed to reach Google's token endpoint: "))
        << unreachable.error().message;
    // The prefix check above would accept a host name later in the text, so its absence is checked
    // separately.
    EXPECT_EQ(unreachable.error().message.find("oauth2.googleapis.com"), std::string::npos);

    // The body is no JSON either, so the expected prefix shows that the broken transfer is
    // reported as a read failure and not as a parse failure.
    server.on("POST", "/token", CannedResponse{.body = std::string(4096, 'x'), .cut_body = true});
    auto cut = refresh_access_token(settings, "r", server.client_factory(), clock);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().message.starts_with("failed to read Google's token response: "))
        << cut.error().message;
}

}  // namespace
}  // namespace brindlecove::connectors::youtube::oauth
