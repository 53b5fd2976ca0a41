// The X token side: the authorization address, the code exchange and refresh forms as X
// receives them (a public client: no secret, no Authorization header), the reading of token
// answers and error bodies, and the token set made from an answer.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "connectors/x/config.hpp"
#include "connectors/x/oauth.hpp"
#include "x_fixture.hpp"

namespace brindlecove::connectors::x::oauth {
namespace {

using types::XError;
using types::XErrorKind;

// Checks the token functions one layer below the flow, with the settings, codes and refresh tokens
// passed in directly. The first tests compare the address and the forms as whole strings, so a
// change in the order or the encoding of a pair fails them. The later ones need no server:
// parse_token_response turns a status and a body into an answer or an error, and
// token_set_from_response joins an answer with fallbacks and a time to make the stored set.
constexpr std::int64_t kNow = 1'700'000'000;

class XOAuthTest : public XFixture {
  protected:
    // A fatal assertion cannot be used in a function that returns a value. A failed load is
    // therefore recorded as a test failure, and the test goes on with a default config.
    config::XAppConfig settings() {
        auto loaded = config::load_config();
        EXPECT_TRUE(loaded) << loaded.error().message;
        return loaded.value_or(config::XAppConfig{});
    }
};

TEST_F(XOAuthTest, TheAuthorizationAddressCarriesItsPairsInOrder) {
    const auto loaded = settings();
    EXPECT_EQ(loaded.redirect_uri, "https://localhost:53688/callback");
    // Colons and slashes of the redirect address become %3A and %2F, and the spaces between the
    // scopes become plus signs.
    EXPECT_EQ(build_authorize_url(loaded, loaded.redirect_uri, "st-1", "ch-1", kScope),
              "https://x.com/i/oauth2/authorize?client_id=client-1&redirect_uri=https%3A%2F%2F"
              "localhost%3A53688%2Fcallback&response_type=code&scope=tweet.read+users.read+"
              "offline.access&state=st-1&code_challenge=ch-1&code_challenge_method=S256");
}

TEST_F(XOAuthTest, TheFormsReachTheTokenEndpointWithoutASecret) {
    server_.on("POST", "/2/oauth2/token",
               {.body = R"({"token_type":"bearer","expires_in":7200,"access_token":"at-1",)"
                        R"("refresh_token":"rt-2","scope":"tweet.read users.read"})"});
    const auto loaded = settings();
    auto exchanged = exchange_code(loaded, "code-1", "verifier-1", loaded.redirect_uri, kScope,
                                   server_.client_factory(), clock_);
    ASSERT_TRUE(exchanged) << exchanged.error().message;
    // The scope named in the answer wins over the requested kScope, even though it is narrower.
    // The expiry is kNow + 7200 - 60.
    EXPECT_EQ(*exchanged, (types::XTokenSet{"at-1", "rt-2", kNow + 7140, "tweet.read users.read"}));
    auto renewed = refresh_access_token(loaded, "rt-1", kScope, server_.client_factory(), clock_);
    ASSERT_TRUE(renewed) << renewed.error().message;

    const auto requests = server_.requests_to("/2/oauth2/token");
    ASSERT_EQ(requests.size(), 2u);
    // Both forms list their pairs in alphabetical order of the names.
    EXPECT_EQ(requests[0].body,
              "client_id=client-1&code=code-1&code_verifier=verifier-1&grant_type="
              "authorization_code&redirect_uri=https%3A%2F%2Flocalhost%3A53688%2Fcallback");
    EXPECT_EQ(requests[1].body, "client_id=client-1&grant_type=refresh_token&refresh_token=rt-1");
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        // An absent header reads as an empty optional, so this checks that none was sent at all,
        // not that its value was blank.
        EXPECT_FALSE(request.header("Authorization"));
    }
}

TEST_F(XOAuthTest, AnUnreachableTokenEndpointIsANetworkFailure) {
    // A port kept bound and never listened on: every connection to it is refused.
    const brindlecove::testing::ReservedLoopbackPort closed;
    // Every host is routed to the closed loopback port, so the request stays on this machine. The
    // port object must live until the call is over, or the number could be taken by another
    // listener.
    auto unreachable =
        support::http::ClientFactory::production().route_all_to("127.0.0.1", closed.port());
    auto renewed = refresh_access_token(settings(), "rt-1", kScope, unreachable, clock_);
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().kind, XErrorKind::Network);
    // Only the start of the message is compared, as the rest describes the connection failure.
    EXPECT_TRUE(renewed.error().message.starts_with("failed to reach the X token endpoint: "))
        << renewed.error().message;
}

TEST(XTokenAnswers, EveryAnswerReadsAsATokenOrOneError) {
    const std::string rejected =
        "Your X authorization has expired or was revoked. Please reconnect.";
    struct Case {
        int status;
        std::string body;
        std::optional<XError> error;  // none: a token answer
    };
    // Only invalid_grant asks for a new sign-in; even a 401 with another error body counts as a
    // network failure. An error or error_description makes a body a readable error, while
    // error_uri alone does not. Otherwise the message lists the names of the fields and not their
    // values, which keeps a token out of it. A body with no fields gets no list. Text after the
    // object spoils the whole body, so the last case is not read as invalid_grant.
    const Case cases[] = {
        {200, R"({"access_token":"a","expires_in":7200})", std::nullopt},
        {200, R"({"access_token":"a"})",
         XError{XErrorKind::Network,
                "X token request failed (status 200 OK) with an unrecognized response shape; "
                "top-level fields present: [access_token]"}},
        {400, R"({"error":"invalid_grant","error_description":"Value passed was invalid"})",
         XError{XErrorKind::AuthorizationRequired, rejected}},
        {400, R"({"error":"invalid_request","error_description":"Missing code_verifier"})",
         XError{XErrorKind::Network,
                "X token request failed (status 400 Bad Request, error=invalid_request, "
                "error_description=Missing code_verifier)"}},
        {401, R"({"error_description":"Unauthorized client"})",
         XError{XErrorKind::Network,
                "X token request failed (status 401 Unauthorized, error_description="
                "Unauthorized client)"}},
        {429, R"({"error":"rate_limited","error_uri":"https://docs.example/e"})",
         XError{XErrorKind::Network,
                "X token request failed (status 429 Too Many Requests, error=rate_limited, "
                "error_uri=https://docs.example/e)"}},
        {400, R"({"error_uri":"https://docs.example/e"})",
         XError{XErrorKind::Network,
                "X token request failed (status 400 Bad Request) with an unrecognized response "
                "shape; top-level fields present: [error_uri]"}},
        {503, "<html><body>down</body></html>",
         XError{XErrorKind::Network,
                "X token request failed (status 503 Service Unavailable) and the response body "
                "was not valid JSON."}},
        {400, "{}",
         XError{XErrorKind::Network,
                "X token request failed (status 400 Bad Request) with an unrecognized response "
                "shape."}},
        {400, "[]",
         XError{XErrorKind::Network,
                "X token request failed (status 400 Bad Request) with an unrecognized response "
                "shape."}},
        // A repeated key or trailing text is no answer at all.
        {200, R"({"access_token":"a","access_token":"b","expires_in":1})",
         XError{XErrorKind::Network,
                "X token request failed (status 200 OK) with an unrecognized response shape; "
                "top-level fields present: [access_token, expires_in]"}},
        {400, R"({"error":"invalid_grant"} x)",
         XError{XErrorKind::Network,
                "X token request failed (status 400 Bad Request) and the response body was not "
                "valid JSON."}},
    };
    for (const auto& c : cases) {
        auto read = parse_token_response(c.status, c.body);
        if (!c.error) {
            EXPECT_TRUE(read) << c.body;
            continue;
        }
        // Stops here when a token was read, since there is then no error to compare.
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error(), *c.error) << c.body;
    }
}

TEST(XTokenAnswers, TheSetKeepsTheFallbacksAndItsExpirySaturates) {
    // Only the two required fields are set, so the refresh token and the scope must come from the
    // fallbacks passed in.
    const TokenResponse bare{.access_token = "a", .expires_in = 7200};
    EXPECT_EQ(token_set_from_response(bare, kScope, std::nullopt, kNow),
              (types::XTokenSet{"a", std::nullopt, kNow + 7140, kScope}));
    EXPECT_EQ(token_set_from_response(bare, "stored scope", "stored-rt", kNow),
              (types::XTokenSet{"a", "stored-rt", kNow + 7140, "stored scope"}));
    // With its own refresh token and scope, the answer overrides both fallbacks.
    TokenResponse full = bare;
    full.refresh_token = "new-rt";
    full.scope = "users.read";
    EXPECT_EQ(token_set_from_response(full, "stored scope", "stored-rt", kNow),
              (types::XTokenSet{"a", "new-rt", kNow + 7140, "users.read"}));

    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    TokenResponse huge = bare;
    huge.expires_in = kMax;
    // kNow + kMax would overflow, so the sum stops at kMax and the margin of 60 comes off
    // afterwards. Taking the margin off first would end at kMax instead.
    EXPECT_EQ(token_set_from_response(huge, kScope, std::nullopt, kNow).expires_at, kMax - 60);
    huge.expires_in = kMin;
    // The time is 0 so that the sum is exactly kMin and taking off 60 would underflow. With kNow
    // the sum would lie far enough above kMin for the lower limit to go untested.
    EXPECT_EQ(token_set_from_response(huge, kScope, std::nullopt, 0).expires_at, kMin);
}

}  // namespace
}  // namespace brindlecove::connectors::x::oauth
