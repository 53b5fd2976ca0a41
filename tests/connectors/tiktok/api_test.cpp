// The TikTok Open API reads against a loopback TLS stand-in for open.tiktokapis.com: the two
// requests as sent, the records they become, and the one answer rule in TikTok's words.

#include "connectors/tiktok/api.hpp"

#include <string>
#include <vector>

#include "fixture.hpp"

namespace brindlecove::connectors::tiktok::api {
namespace {

using brindlecove::testing::CannedResponse;
using testing::TikTokTest;
using types::TikTokError;
using types::TikTokErrorKind;

// Reads are run against canned answers from the loopback server, and the tests check either the
// record or error that comes back or the requests the server recorded. Setting an answer again for
// the same method and path replaces the former one, which lets one test walk through many answers.
// The last test skips the server and hands `read_body` responses and transport errors built in
// place, to check how a body and its `Retry-After` are prepared before they are interpreted.
class TikTokApiTest : public TikTokTest {};

TEST_F(TikTokApiTest, TheReadsSendTheirFieldsAndBecomePageRecords) {
    serve_account();
    auto profile = fetch_profile("tok", http_);
    ASSERT_TRUE(profile) << profile.error().message;
    // The whole record is compared, so the fields not named here must still hold their defaults.
    EXPECT_EQ(*profile, (types::TikTokProfile{
                            .open_id = "OID1", .display_name = "Maker", .follower_count = 7}));
    auto videos = fetch_recent_videos("tok", http_);
    ASSERT_TRUE(videos) << videos.error().message;
    // The size is asserted first because the lines below index into the vector.
    ASSERT_EQ(videos->size(), 2u);
    EXPECT_EQ((*videos)[0],
              (types::TikTokVideoSummary{.video_id = "v1", .title = "First", .view_count = 3}));
    EXPECT_EQ((*videos)[1].video_id, "v2");

    const auto user = server_.requests_to(testing::kUserInfo);
    // Exactly one request is expected, so a retry or a second page would fail here.
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].method, "GET");
    // The query is compared in its encoded form, with each comma as `%2C`, so the order of the
    // fields matters too.
    EXPECT_EQ(user[0].query(),
              "fields=open_id%2Cunion_id%2Cavatar_url%2Cdisplay_name%2Cusername%2C"
              "bio_description%2Cis_verified%2Cfollower_count%2Cfollowing_count%2Clikes_count%2C"
              "video_count");
    EXPECT_EQ(user[0].header("Authorization"), "Bearer tok");
    const auto list = server_.requests_to(testing::kVideoList);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].query(),
              "fields=id%2Ctitle%2Cvideo_description%2Ccover_image_url%2Cshare_url%2Cduration%2C"
              "create_time%2Cview_count%2Clike_count%2Ccomment_count%2Cshare_count");
    // The page size travels in the JSON body, while the field list stays in the query even though
    // this is a POST.
    EXPECT_EQ(list[0].body, R"({"max_count":20})");
    EXPECT_EQ(list[0].header("Content-Type"), "application/json");
    EXPECT_EQ(list[0].header("Authorization"), "Bearer tok");

    // Twenty-five videos stay twenty-five, in TikTok's order; no `videos` is an empty page.
    std::string many = R"({"data":{"videos":[)";
    // Builds the ids v0 to v24, with a comma before each entry except the first. The request asks
    // for at most 20, so 25 entries ending in v24 show that the answer is not cut to the requested
    // size.
    for (int i = 0; i < 25; ++i)
        many += (i ? "," : "") + std::string(R"({"id":"v)") + std::to_string(i) + R"("})";
    server_.on("POST", testing::kVideoList, {.body = many + R"(]},"error":{"code":"ok"}})"});
    auto page = fetch_recent_videos("tok", http_);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 25u);
    EXPECT_EQ(page->back().video_id, "v24");
    server_.on("POST", testing::kVideoList, {.body = R"({"data":{},"error":{"code":"ok"}})"});
    // A default-constructed `Result` holds a value, here an empty vector, so this expects success
    // and not merely the absence of videos.
    EXPECT_EQ(fetch_recent_videos("tok", http_),
              (Result<std::vector<types::TikTokVideoSummary>>{}));
}

TEST_F(TikTokApiTest, TheAnswerRule) {
    const std::string denied(types::messages::kAccessDenied);
    // Builds an answer whose user data is valid, so a failure comes from the status, the error
    // object or text added after it. `extra` is pasted straight after the code and must bring its
    // own comma: `answer("boom", R"(,"message":"m")")` gives an error object holding code `boom`
    // and message `m`.
    const auto answer = [](const std::string& code, const std::string& extra = "") {
        return R"({"data":{"user":{"open_id":"o","display_name":"d"}},"error":{"code":")" + code +
               R"(")" + extra + "}}";
    };
    // A 401 is decided without a readable body; other statuses depend on the error object. A
    // rate-limit code counts even with status 200, but a 429 without that object is a `Network`
    // failure. `Retry-After` is used when it reads as a whole number of zero or more: `0` and `+7`
    // give 0 and 7 seconds, while `-1` and `1.5` are dropped and the message names no wait. Codes
    // are case-sensitive, so `OK` fails, and `ok` does not rescue a 500. A null message is a parse
    // failure, though a missing one reads as empty.
    const struct {
        const char* name;
        CannedResponse response;
        TikTokErrorKind kind;
        std::string message;  // empty: only the start is checked against `prefix`
        std::string prefix = {};
    } cases[] = {
        {"401 whatever the body",
         {.status = 401, .body = "<html>"},
         TikTokErrorKind::AuthorizationRequired,
         denied},
        {"403 with a scope code",
         {.status = 403, .body = answer("scope_not_authorized")},
         TikTokErrorKind::AuthorizationRequired,
         denied},
        {"200 access_token_invalid",
         {.body = answer("access_token_invalid", R"(,"message":"expired")")},
         TikTokErrorKind::AuthorizationRequired,
         "TikTok access was denied or the required permission is missing: expired"},
        {"no message reads as empty",
         {.body = answer("scope_not_authorized")},
         TikTokErrorKind::AuthorizationRequired,
         "TikTok access was denied or the required permission is missing: "},
        {"200 rate_limit_exceeded with Retry-After 0",
         {.headers = {{"Retry-After", "0"}}, .body = answer("rate_limit_exceeded")},
         TikTokErrorKind::RateLimited,
         "Rate limited by the provider. Retry after 0 seconds."},
        {"429 Retry-After 120",
         {.status = 429, .headers = {{"Retry-After", "120"}}, .body = answer("x")},
         TikTokErrorKind::RateLimited,
         "Rate limited by the provider. Retry after 120 seconds."},
        {"429 Retry-After +7",
         {.status = 429, .headers = {{"Retry-After", "+7"}}, .body = answer("x")},
         TikTokErrorKind::RateLimited,
         "Rate limited by the provider. Retry after 7 seconds."},
        {"429 Retry-After -1",
         {.status = 429, .headers = {{"Retry-After", "-1"}}, .body = answer("x")},
         TikTokErrorKind::RateLimited,
         "Rate limited by the provider."},
        {"429 Retry-After 1.5",
         {.status = 429, .headers = {{"Retry-After", "1.5"}}, .body = answer("x")},
         TikTokErrorKind::RateLimited,
         "Rate limited by the provider."},
        {"429 without Retry-After",
         {.status = 429, .body = answer("x")},
         TikTokErrorKind::RateLimited,
         "Rate limited by the provider."},
        // An answer that is not TikTok's is told by its status.
        {"429 with HTML",
         {.status = 429, .body = "<html>slow down</html>"},
         TikTokErrorKind::Network,
         "TikTok answered 429; try again in a few minutes."},
        {"429 without error",
         {.status = 429, .body = R"({"data":{}})"},
         TikTokErrorKind::Network,
         "TikTok answered 429; try again in a few minutes."},
        {"503 with a gateway's page",
         {.status = 503, .body = "<html>Service Unavailable</html>"},
         TikTokErrorKind::Network,
         "TikTok answered 503; try again in a few minutes."},
        {"502 with nothing",
         {.status = 502},
         TikTokErrorKind::Network,
         "TikTok answered 502; try again in a few minutes."},
        {"500 with ok",
         {.status = 500, .body = answer("ok", R"(,"message":"m")")},
         TikTokErrorKind::Network,
         "TikTok API request failed (500 Internal Server Error, ok): m"},
        {"599",
         {.status = 599, .body = answer("boom", R"(,"message":"m")")},
         TikTokErrorKind::Network,
         "TikTok API request failed (599 <unknown status code>, boom): m"},
        {"OK in capitals",
         {.body = answer("OK")},
         TikTokErrorKind::Network,
         "TikTok API request failed (200 OK, OK): "},
        {"data without user",
         {.body = R"({"data":{},"error":{"code":"ok"}})"},
         TikTokErrorKind::Network,
         "",
         "failed to parse the TikTok API response: "},
        {"trailing text",
         {.body = answer("ok") + " x"},
         TikTokErrorKind::Network,
         "",
         "failed to parse the TikTok API response: "},
        {"message null",
         {.body = answer("ok", R"(,"message":null)")},
         TikTokErrorKind::Network,
         "",
         "failed to parse the TikTok API response: "},
    };
    for (const auto& c : cases) {
        server_.on("GET", testing::kUserInfo, c.response);
        auto read = fetch_profile("tok", http_);
        // Asserted, not just expected, because the checks below read the error, which a successful
        // result does not have.
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().kind, c.kind) << c.name;
        // Parse failures continue with detail that the table does not fix, so those rows leave
        // `message` empty and only the start is compared.
        if (c.message.empty())
            EXPECT_TRUE(read.error().message.starts_with(c.prefix))
                << c.name << ": " << read.error().message;
        else
            EXPECT_EQ(read.error().message, c.message) << c.name;
    }
}

TEST_F(TikTokApiTest, TheVideoListIsJudgedStrictly) {
    // Every body carries the code `ok`, so the data alone causes the failure. A null `videos` is
    // refused although a missing one is an empty page, and one entry without an id or with a
    // negative count fails the whole read rather than being skipped.
    for (const std::string body :
         {R"({"data":{"videos":null},"error":{"code":"ok"}})",
          R"({"data":{"videos":[{"title":"no id"}]},"error":{"code":"ok"}})",
          R"({"data":{"videos":[{"id":"v","view_count":-1}]},"error":{"code":"ok"}})"}) {
        server_.on("POST", testing::kVideoList, {.body = body});
        auto read = fetch_recent_videos("tok", http_);
        ASSERT_FALSE(read) << body;
        EXPECT_TRUE(read.error().message.starts_with("failed to parse the TikTok API response: "))
            << read.error().message;
    }
}

TEST_F(TikTokApiTest, ReadBodyKeepsVisibleRetryAfterAndReplacesBrokenUtf8) {
    // The byte 0xff can never occur in valid UTF-8. The `b` is added separately because a hex
    // escape takes in every hex digit that follows, and `\xffb` would be read as one escape.
    support::http::Response response{
        .status = 429, .retry_after = "", .body = std::string("a\xff") + "b"};
    auto read = read_body(std::move(response));
    ASSERT_TRUE(read);
    // An empty header value stays an empty string, distinct from an absent one.
    EXPECT_EQ(read->retry_after, "");
    // The broken byte becomes U+FFFD, which is EF BF BD in UTF-8, and the text on either side is
    // kept.
    EXPECT_EQ(read->body,
              "a\xEF\xBF\xBD"
              "b");
    // A control character in the header makes the whole value count as absent; the 5 after it is
    // not rescued. The literal is split so that the 5 is not read as part of the hex escape.
    support::http::Response tabbed{.status = 200,
                                   .retry_after =
                                       "\x01"
                                       "5"};
    EXPECT_EQ(read_body(std::move(tabbed))->retry_after, std::nullopt);

    // Both transport failures become `Network` errors that end with the original message, but the
    // opening words tell a server that was not reached from a body that broke off.
    auto unreached = read_body(std::unexpected(
        support::http::HttpError{.kind = support::http::ErrorKind::Connect, .message = "refused"}));
    EXPECT_EQ(unreached.error(),
              (TikTokError{TikTokErrorKind::Network, "failed to reach the TikTok API: refused"}));
    auto unread = read_body(std::unexpected(support::http::HttpError{
        .kind = support::http::ErrorKind::BodyUnreadable, .message = "cut"}));
    EXPECT_EQ(unread.error(), (TikTokError{TikTokErrorKind::Network,
                                           "failed to read the TikTok API response: cut"}));
}

}  // namespace
}  // namespace brindlecove::connectors::tiktok::api
