// TikTok's token endpoint against a loopback TLS stand-in for open.tiktokapis.com: the refresh
// grant's form, the new set, and every refusal in TikTok's words.

#include "connectors/tiktok/oauth.hpp"

#include <optional>
#include <string>

#include "fixture.hpp"

namespace brindlecove::connectors::tiktok::oauth {
namespace {

using brindlecove::testing::CannedResponse;
using testing::kNow;
using testing::TikTokTest;
using types::TikTokError;
using types::TikTokErrorKind;
using types::TikTokTokenSet;

class TikTokTokenEndpointTest : public TikTokTest {
  protected:
    std::expected<TikTokTokenSet, TikTokError> refresh(
        std::optional<std::string> secret = "sec-1") {
        config::TikTokAppConfig settings{.client_key = "ck 1", .client_secret = std::move(secret)};
        return refresh_access_token(settings, "ref-1", "user.info.basic", http_, clock_);
    }
};

TEST_F(TikTokTokenEndpointTest, TheRefreshGrantBuildsTheNewSet) {
    server_.on("POST", testing::kToken,
               {.body = R"({"access_token":"new","expires_in":86400,"open_id":"x"})"});
    // The account TikTok names (open_id) goes with the set.
    EXPECT_EQ(refresh(), (TikTokTokenSet{"new", "ref-1", kNow + 86'340, "user.info.basic", "x"}));
    const auto sent = server_.requests_to(testing::kToken);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              "client_key=ck+1&client_secret=sec-1&grant_type=refresh_token&refresh_token=ref-1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(sent[0].header("Authorization"));

    server_.on("POST", testing::kToken,
               {.body = R"({"access_token":"n2","expires_in":10,"refresh_token":"r2",)"
                        R"("scope":"video.list"})"});
    EXPECT_EQ(refresh(), (TikTokTokenSet{"n2", "r2", kNow - 50, "video.list"}));

    // The expiry arithmetic saturates instead of wrapping.
    server_.on("POST", testing::kToken,
               {.body = R"({"access_token":"n3","expires_in":9223372036854775807})"});
    EXPECT_EQ(refresh()->expires_at, INT64_MAX - 60);
}

TEST_F(TikTokTokenEndpointTest, WithoutTheSecretNothingIsSent) {
    EXPECT_EQ(refresh(std::nullopt).error(),
              (TikTokError{TikTokErrorKind::ConfigMissing,
                           std::string(types::messages::kSecretMissing)}));
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TikTokTokenEndpointTest, RefusalsInTikToksWords) {
    const std::string rejected(types::messages::kTokenRejected);
    const struct {
        const char* name;
        CannedResponse answer;
        TikTokErrorKind kind;
        std::string message;
    } cases[] = {
        {"invalid_grant as a string, status 200",
         {.body = R"({"error":"invalid_grant"})"},
         TikTokErrorKind::AuthorizationRequired,
         rejected},
        {"invalid_grant nested",
         {.status = 400, .body = R"({"error":{"code":"invalid_grant"}})"},
         TikTokErrorKind::AuthorizationRequired,
         rejected},
        {"code, description and log id",
         {.status = 400,
          .body = R"({"error":"invalid_request","error_description":"bad","log_id":"L1"})"},
         TikTokErrorKind::Network,
         "TikTok token request failed (status 400 Bad Request, error=invalid_request, "
         "error_description=bad, log_id=L1)"},
        {"the top-level description wins",
         {.status = 400, .body = R"({"error":{"message":"inner"},"error_description":"outer"})"},
         TikTokErrorKind::Network,
         "TikTok token request failed (status 400 Bad Request, error_description=outer)"},
        {"only a nested log id",
         {.status = 400, .body = R"({"error":{"log_id":"L"}})"},
         TikTokErrorKind::Network,
         "TikTok token request failed (status 400 Bad Request, log_id=L)"},
        {"HTML with 500",
         {.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
         TikTokErrorKind::Network,
         "TikTok token request failed (status 500 Internal Server Error) and the response body "
         "was not valid JSON."},
        {"unknown fields",
         {.status = 400, .body = R"({"foo":1,"bar":2})"},
         TikTokErrorKind::Network,
         "TikTok token request failed (status 400 Bad Request) with an unrecognized response "
         "shape; top-level fields present: [bar, foo]"},
        {"error as a number",
         {.status = 400, .body = R"({"error":5})"},
         TikTokErrorKind::Network,
         "TikTok token request failed (status 400 Bad Request) with an unrecognized response "
         "shape; top-level fields present: [error]"},
        {"empty object",
         {.status = 400, .body = "{}"},
         TikTokErrorKind::Network,
         "TikTok token request failed (status 400 Bad Request) with an unrecognized response "
         "shape."},
        {"array",
         {.status = 400, .body = "[1]"},
         TikTokErrorKind::Network,
         "TikTok token request failed (status 400 Bad Request) with an unrecognized response "
         "shape."},
        {"a 2xx body that is no token",
         {.body = R"({"access_token":"a"})"},
         TikTokErrorKind::Network,
         "TikTok token request failed (status 200 OK) with an unrecognized response shape; "
         "top-level fields present: [access_token]"},
        {"429 with Retry-After",
         {.status = 429, .headers = {{"Retry-After", "30"}}, .body = R"({"error":"x"})"},
         TikTokErrorKind::RateLimited,
         "Rate limited by the provider. Retry after 30 seconds."},
        {"429 with a date",
         {.status = 429,
          .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}},
          .body = "<html>"},
         TikTokErrorKind::RateLimited,
         "Rate limited by the provider."},
        {"429 without the header",
         {.status = 429},
         TikTokErrorKind::RateLimited,
         "Rate limited by the provider."},
    };
    for (const auto& c : cases) {
        server_.on("POST", testing::kToken, c.answer);
        EXPECT_EQ(refresh().error(), (TikTokError{c.kind, c.message})) << c.name;
    }
}

TEST_F(TikTokTokenEndpointTest, NoAnswerAndACutBodyAreNetworkFailures) {
    server_.on("POST", testing::kToken, {.body = std::string(4096, ' ') + "{}", .cut_body = true});
    auto cut = refresh();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, TikTokErrorKind::Network);
    EXPECT_TRUE(cut.error().message.starts_with("failed to read the TikTok token response: "))
        << cut.error().message;

    auto untrusted =
        support::http::ClientFactory::production().route_all_to("127.0.0.1", server_.port());
    config::TikTokAppConfig settings{.client_key = "ck", .client_secret = "s"};
    auto unreached = refresh_access_token(settings, "r", "s", untrusted, clock_);
    ASSERT_FALSE(unreached);
    EXPECT_TRUE(
        unreached.error().message.starts_with("failed to reach the TikTok token endpoint: "))
        << unreached.error().message;
    EXPECT_EQ(unreached.error().message.find("open.tiktokapis.com"), std::string::npos);
}

}  // namespace
}  // namespace brindlecove::connectors::tiktok::oauth
