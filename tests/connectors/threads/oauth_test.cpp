// The Threads OAuth exchanges against a loopback graph.threads.net: the authorization address,
// the code exchange form, the long-lived exchange and the renewal with their query pairs, the
// expiry arithmetic, and the reading of Threads' error answers.

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "connectors/threads/oauth.hpp"
#include "support/http.hpp"
#include "threads_fixture.hpp"

namespace brindlecove::connectors::threads::oauth {
namespace {

using testing::CannedResponse;
using types::ThreadsErrorKind;

// Calls the OAuth functions in two ways. The address builder, the expiry arithmetic and the error
// reader are called directly and compared with whole expected values. The two exchanges and the
// renewal go through server_: a test registers an answer for a path, calls the function with a
// client factory, then checks both the result and the request that the server recorded. The
// expected expiries are built from kNow, so clock_ in the fixture has to give this same time.
constexpr std::int64_t kNow = 1'700'000'000;

// The space in app_id makes the encoding visible: it has to arrive as app+1 in the address and in
// the form. The secret is also one of the texts that a failure message must not contain.
config::ThreadsAppConfig settings() {
    return {.app_id = "app 1",
            .app_secret = "app-secret-1",
            .redirect_uri = "http://localhost:53684/callback"};
}

TEST(ThreadsAuthorizeUrl, HoldsItsFivePairsFormEncodedInOrder) {
    // Comparing the whole string fixes the order of the pairs as well as their encoding. A space
    // becomes +, while : and / in the redirect address become %3A and %2F.
    EXPECT_EQ(
        build_authorize_url(settings(), "http://localhost:53684/callback", "st-1", "threads_basic"),
        "https://threads.net/oauth/authorize?client_id=app+1&redirect_uri=http%3A%2F%2F"
        "localhost%3A53684%2Fcallback&response_type=code&scope=threads_basic&state=st-1");
}

TEST(ThreadsTokenSet, ExpiresAMinuteEarlyOrAfterSixtyDaysAndSaturates) {
    // The two limits reach the places where a plain 64-bit sum would overflow, which is undefined
    // for signed integers. The expected values are themselves ordered to stay in range: kNow +
    // kMin comes first, and only then is 60 taken off.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        // None stands for an answer without expires_in, which counts as sixty days: 5,184,000
        // seconds less 60 gives the same 5,183,940 as the row that states the lifetime.
        std::optional<std::int64_t> expires_in;
        std::int64_t now;
        // A stated lifetime is added to now first, held at the 64-bit maximum, and then loses 60
        // seconds: 3600 gives now + 3540, and kMax gives kMax - 60. With no stated lifetime the
        // margin must not come off after the clamp, since the last row ends at kMax itself. A
        // lifetime of 0 gives a time already past.
        std::int64_t expires_at;
    } cases[] = {
        {std::nullopt, kNow, kNow + 5'183'940},
        {5'184'000, kNow, kNow + 5'183'940},
        {3600, kNow, kNow + 3540},
        {0, kNow, kNow - 60},
        {kMax, kNow, kMax - 60},
        {kMin, kNow, kNow + kMin - 60},
        {std::nullopt, kMax - 10, kMax},
    };
    for (const auto& c : cases) {
        const auto set = token_set_from({"tok", c.expires_in}, "threads_basic", c.now);
        // The token and the scope pass through unchanged. On a mismatch the lifetime is printed,
        // with -1 for a row that has none.
        EXPECT_EQ(set, (types::ThreadsTokenSet{"tok", c.expires_at, "threads_basic"}))
            << c.expires_in.value_or(-1);
    }
}

// One answer from Threads and the error it must be read as. The name becomes part of the test's
// name, so it has to be unique and made of characters that GoogleTest accepts there.
struct ErrorCase {
    std::string name;
    std::uint16_t status;
    // None means that the header was absent. Only a number of seconds reaches the message: "  +7
    // " is read as 7, while a date leaves the message without a waiting time.
    std::optional<std::string> retry_after;
    std::string body;
    ThreadsErrorKind kind;
    std::string message;

    // GoogleTest finds this friend through the argument's type and prints the row's name instead
    // of the raw bytes of the struct.
    friend void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }
};

class ThreadsErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ThreadsErrorTest, ReadsTheAnswer) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_threads_error(c.status, c.retry_after, c.body),
              (types::ThreadsError{c.kind, c.message}));
}

// Expected for code 190 whether the status is 400 or 401. The provider's own text, such as
// "Session expired", does not appear in it.
const std::string kRejected =
    "Your Threads authorization has expired or was revoked. Please reconnect.";

// The rows fix the order of the decisions. Status 429 wins even over a body with code 190; then
// code 190 asks for a new authorization; anything else is a Network error. That error quotes the
// provider's message if the body could be read and otherwise gives only the status. Text after the
// JSON makes the whole body unreadable, so the 190 inside it does not count.
INSTANTIATE_TEST_SUITE_P(
    Answers, ThreadsErrorTest,
    ::testing::Values(
        ErrorCase{"RetryAfter120", 429, "120", "{}", ThreadsErrorKind::RateLimited,
                  "Rate limited by the provider. Retry after 120 seconds."},
        ErrorCase{"RetryAfterPaddedPlus", 429, "  +7  ", "", ThreadsErrorKind::RateLimited,
                  "Rate limited by the provider. Retry after 7 seconds."},
        ErrorCase{"RetryAfterDate", 429, "Wed, 21 Oct 2026 07:28:00 GMT", "",
                  ThreadsErrorKind::RateLimited, "Rate limited by the provider."},
        ErrorCase{"RateLimitedWithoutHeaderIgnoresA190Body", 429, std::nullopt,
                  R"({"error":{"message":"x","code":190}})", ThreadsErrorKind::RateLimited,
                  "Rate limited by the provider."},
        ErrorCase{"Code190", 400, std::nullopt,
                  R"({"error":{"message":"Session expired","code":190}})",
                  ThreadsErrorKind::AuthorizationRequired, kRejected},
        ErrorCase{"Code100", 400, std::nullopt, R"({"error":{"message":"Bad code","code":100}})",
                  ThreadsErrorKind::Network,
                  "Threads API request failed (400 Bad Request): Bad code"},
        ErrorCase{"NoCode", 403, std::nullopt, R"({"error":{"message":"Nope"}})",
                  ThreadsErrorKind::Network, "Threads API request failed (403 Forbidden): Nope"},
        ErrorCase{"HtmlBody", 500, std::nullopt, "<html>oops</html>", ThreadsErrorKind::Network,
                  "Threads API request failed with status 500 Internal Server Error"},
        ErrorCase{"Unauthorized190", 401, std::nullopt, R"({"error":{"message":"x","code":190}})",
                  ThreadsErrorKind::AuthorizationRequired, kRejected},
        ErrorCase{"UnauthorizedUnreadable", 401, std::nullopt, "denied", ThreadsErrorKind::Network,
                  "Threads API request failed with status 401 Unauthorized"},
        ErrorCase{"UnknownStatus", 599, std::nullopt, "", ThreadsErrorKind::Network,
                  "Threads API request failed with status 599 <unknown status code>"},
        ErrorCase{"TrailingText", 400, std::nullopt, R"({"error":{"message":"m","code":190}} x)",
                  ThreadsErrorKind::Network,
                  "Threads API request failed with status 400 Bad Request"}),
    [](const auto& info) { return info.param.name; });

class ThreadsTokenEndpointTest : public ThreadsFixture {};

TEST_F(ThreadsTokenEndpointTest, TheCodeExchangePostsItsFormInOrder) {
    server_.on("POST", "/oauth/access_token",
               {.body = R"({"access_token":"short-1","user_id":5})"});
    auto answer = exchange_code(settings(), "the code", "http://localhost:53684/callback",
                                server_.client_factory());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->access_token, "short-1");
    const auto sent = server_.requests_to("/oauth/access_token");
    // The assertion also guards sent[0] below, which would be out of range if no request had
    // arrived.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              "client_id=app+1&client_secret=app-secret-1&grant_type=authorization_code&"
              "redirect_uri=http%3A%2F%2Flocalhost%3A53684%2Fcallback&code=the+code");
    // The app secret travels in the form alone, not in a header as well.
    EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST_F(ThreadsTokenEndpointTest, TheLongLivedExchangeAndTheRenewalSendTheirQueries) {
    server_.on("GET", "/access_token",
               {.body = R"({"access_token":"long-1","expires_in":5184000})"});
    // This answer has no expires_in, unlike the one above, yet both sets must expire at kNow +
    // 5,183,940.
    server_.on("GET", "/refresh_access_token", {.body = R"({"access_token":"long-2"})"});

    auto exchanged = exchange_for_long_lived(settings(), "short-1", "threads_basic",
                                             server_.client_factory(), clock_);
    ASSERT_TRUE(exchanged) << exchanged.error().message;
    EXPECT_EQ(*exchanged, (types::ThreadsTokenSet{"long-1", kNow + 5'183'940, "threads_basic"}));
    EXPECT_EQ(server_.requests_to("/access_token").at(0).query(),
              "grant_type=th_exchange_token&client_secret=app-secret-1&access_token=short-1");

    // The answer names no scope, so the scope passed in must come back in the new set.
    auto renewed = renew_long_lived("long-1", "kept scope", server_.client_factory(), clock_);
    ASSERT_TRUE(renewed) << renewed.error().message;
    EXPECT_EQ(*renewed, (types::ThreadsTokenSet{"long-2", kNow + 5'183'940, "kept scope"}));
    // Unlike the exchange, the renewal sends no client secret, only the token being renewed.
    EXPECT_EQ(server_.requests_to("/refresh_access_token").at(0).query(),
              "grant_type=th_refresh_token&access_token=long-1");
}

TEST_F(ThreadsTokenEndpointTest, FailuresNameTheStepAndNeverTheAddress) {
    // Status 200 with valid JSON is still a failure when access_token is missing.
    server_.on("GET", "/access_token", {.body = R"({"expires_in":10})"});
    auto unparsable = exchange_for_long_lived(settings(), "short-1", "threads_basic",
                                              server_.client_factory(), clock_);
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().kind, ThreadsErrorKind::Network);
    EXPECT_TRUE(
        unparsable.error().message.starts_with("failed to parse the Threads token response: "))
        << unparsable.error().message;

    // 401 and 403 are like any other failure at the token endpoints.
    server_.on("POST", "/oauth/access_token",
               {.status = 401, .body = R"({"error":{"message":"Invalid code","code":100}})"});
    auto refused =
        exchange_code(settings(), "c", "http://localhost:53684/callback", server_.client_factory());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (types::ThreadsError{ThreadsErrorKind::Network,
                                   "Threads API request failed (401 Unauthorized): Invalid code"}));

    // A server the client does not trust: no answer.
    const auto untrusted =
        support::http::ClientFactory::production().route_all_to("127.0.0.1", server_.port());
    // The production factory is routed to the test server's port but lacks the trust that the
    // fixture's factory has, so the TLS connection fails before any HTTP answer.
    auto unreached =
        exchange_for_long_lived(settings(), "short-secret-7", "threads_basic", untrusted, clock_);
    ASSERT_FALSE(unreached);
    EXPECT_EQ(unreached.error().kind, ThreadsErrorKind::Network);
    const std::string& message = unreached.error().message;
    EXPECT_TRUE(message.starts_with("failed to reach the Threads token endpoint: ")) << message;
    // The request's address holds the app secret and the short token in its query, so a transport
    // error that quoted the address would give them away. The host and the access_token path are
    // looked for too.
    for (const char* secret :
         {"app-secret-1", "short-secret-7", "graph.threads.net", "access_token"})
        EXPECT_EQ(message.find(secret), std::string::npos) << message;

    // No client to send with: nothing is sent.
    auto no_client = server_.client_factory();
    no_client.trust_ca_file("/nonexistent/ca.pem");
    // Earlier steps of this test have already reached the server, so the count is compared with
    // its value here and not with zero.
    const auto before = server_.request_count();
    auto unbuilt = renew_long_lived("long-1", "s", no_client, clock_);
    ASSERT_FALSE(unbuilt);
    EXPECT_EQ(unbuilt.error().kind, ThreadsErrorKind::Network);
    EXPECT_TRUE(unbuilt.error().message.starts_with("failed to build HTTP client: "))
        << unbuilt.error().message;
    EXPECT_EQ(server_.request_count(), before);
}

}  // namespace
}  // namespace brindlecove::connectors::threads::oauth
