// The local renewal at Spotify's token endpoint, against a loopback TLS stand-in.

#include "connectors/spotify/oauth.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/base64.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"

namespace brindlecove::connectors::spotify::oauth {
namespace {

using testing::CannedResponse;
using testing::FakeServer;
using types::SpotifyError;
using types::SpotifyErrorKind;
using types::SpotifyTokenSet;

// Renews a token against a local endpoint and checks the request sent, the resulting token set and
// the errors. The helper refresh() installs one answer and then calls refresh_access_token() with
// the fixture's settings and fixed clock, so expiries can be compared as exact numbers. A test
// that needs other settings changes them before the call.
class SpotifyOauthTest : public ::testing::Test {
  protected:
    FakeServer server;
    testing::FakeClock clock{1'700'000'000};
    config::SpotifyOAuthConfig settings{"client-id", "s3cret", "user-read-email user-top-read",
                                        "http://127.0.0.1:53688/callback", 53688};

    // Each call replaces the answer of the one before. The slash in the old refresh token is there
    // to show the form encoding, as %2F.
    std::expected<SpotifyTokenSet, SpotifyError> refresh(CannedResponse answer) {
        server.on("POST", "/api/token", std::move(answer));
        return refresh_access_token(settings, "old/refresh", server.client_factory(), clock);
    }
};

TEST_F(SpotifyOauthTest, RenewsWithBasicAuthAndTheTwoFormFields) {
    // The answer has neither a refresh token nor a scope, so the old token and the configured
    // scopes are kept. The unknown field x is ignored.
    auto renewed = refresh({.body = R"({"access_token":"new","expires_in":3600,"x":1})"});
    ASSERT_TRUE(renewed) << renewed.error().message;
    // The expiry is set 60 seconds early: 1'700'000'000 + 3600 - 60 = 1'700'003'540.
    EXPECT_EQ(*renewed, (SpotifyTokenSet{"new", "old/refresh", 1'700'003'540,
                                         "user-read-email user-top-read"}));
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.target, "/api/token");
    EXPECT_EQ(sent.body, "grant_type=refresh_token&refresh_token=old%2Frefresh");
    // The client id and secret travel only in this header; the body above holds just the two form
    // fields.
    EXPECT_EQ(sent.header("Authorization"),
              "Basic " + support::base64::encode(std::string("client-id:s3cret")));

    renewed = refresh({.body = R"({"access_token":"n2","expires_in":60,"refresh_token":"r2",)"
                               R"("scope":"granted"})"});
    ASSERT_TRUE(renewed);
    // A lifetime of 60 seconds is used up by the early expiry, so the set expires at the clock's
    // own time. The refresh token and the scope from the answer replace the old ones.
    EXPECT_EQ(*renewed, (SpotifyTokenSet{"n2", "r2", 1'700'000'000, "granted"}));

    // An expiry near the 64-bit limit saturates instead of wrapping.
    renewed = refresh({.body = R"({"access_token":"n3","expires_in":9223372036854775807})"});
    ASSERT_TRUE(renewed);
    // The lifetime is itself the largest 64-bit value, so adding the clock's time passes the limit
    // even after 60 seconds are taken off.
    EXPECT_EQ(renewed->expires_at, std::numeric_limits<std::int64_t>::max());
}

TEST_F(SpotifyOauthTest, WithoutAClientSecretNothingIsSent) {
    // Must come before refresh(), which reads the settings when it is called.
    settings.client_secret.reset();
    auto renewed = refresh({.body = "{}"});
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error(),
              (SpotifyError{SpotifyErrorKind::ConfigMissing,
                            "Spotify cannot refresh on this device: SPOTIFY_CLIENT_SECRET is not "
                            "configured in this build."}));
    // The missing secret is found before any request goes out, so the answer installed above is
    // never used.
    EXPECT_EQ(server.request_count(), 0u);
}

// The name only labels a failed check; the kind and the full message are what is compared.
struct FailureCase {
    const char* name;
    CannedResponse answer;
    SpotifyErrorKind kind;
    const char* message;
};

TEST_F(SpotifyOauthTest, FailuresKeepTheirKindsAndWords) {
    // Only invalid_grant asks for a reconnect. Other errors use the description if there is one
    // and otherwise the bare status, as for the body that is not JSON. A Retry-After given as a
    // date is dropped from the message. The last body is 20 characters long, and the missing field
    // is noticed at its closing brace, hence column 20; it counts as Network although the status
    // is 200.
    const FailureCase cases[] = {
        {"invalid grant",
         {.status = 400, .body = R"({"error":"invalid_grant"})"},
         SpotifyErrorKind::AuthorizationRequired,
         "Your Spotify authorization has expired or was revoked. Please reconnect."},
        {"other error",
         {.status = 400, .body = R"({"error":"invalid_client","error_description":"bad app"})"},
         SpotifyErrorKind::Network,
         "Spotify token request failed (400 Bad Request): bad app"},
        {"not json",
         {.status = 503, .body = "down"},
         SpotifyErrorKind::Network,
         "Spotify token request failed with status 503 Service Unavailable"},
        {"rate limited",
         {.status = 429, .headers = {{"Retry-After", "30"}}},
         SpotifyErrorKind::RateLimited,
         "Rate limited by the provider. Retry after 30 seconds."},
        {"rate limited, date",
         {.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
         SpotifyErrorKind::RateLimited,
         "Rate limited by the provider."},
        {"no expires_in",
         {.body = R"({"access_token":"a"})"},
         SpotifyErrorKind::Network,
         "failed to parse Spotify's token response: missing field `expires_in` at line 1 column "
         "20"},
    };
    for (const auto& c : cases) {
        auto renewed = refresh(c.answer);
        ASSERT_FALSE(renewed) << c.name;
        EXPECT_EQ(renewed.error().kind, c.kind) << c.name;
        EXPECT_EQ(renewed.error().message, c.message) << c.name;
    }
}

}  // namespace
}  // namespace brindlecove::connectors::spotify::oauth
