// The Instagram Graph client against a loopback TLS stand-in for graph.facebook.com: the Page
// search and its paging budget, the profile and media reads, Meta's failures in Instagram's
// words, and the token exchange.

#include "connectors/instagram/api.hpp"

#include <string>
#include <vector>

#include "connectors/instagram/oauth.hpp"
#include "fixture.hpp"

namespace brindlecove::connectors::instagram::api {
namespace {

using brindlecove::testing::CannedResponse;
using testing::InstagramTest;
using types::InstagramError;
using types::InstagramErrorKind;

// The expected query in its encoded form: the comma between the field names is sent as %2C, and
// 100 Pages are asked for per answer.
constexpr const char* kFirstQuery = "fields=id%2Cinstagram_business_account&limit=100";

// An answer page of /me/accounts: `pages` Pages without a linked account, then `tail` items, and
// `paging` as given (empty: none).
std::string accounts(int pages, const std::string& tail, const std::string& paging) {
    // For example, accounts(2, X, "") gives {"data":[{"id":"other-0"},{"id":"other-1"},X]}.
    std::string body = R"({"data":[)";
    for (int i = 0; i < pages; ++i)
        body += (i ? "," : "") + std::string(R"({"id":"other-)") + std::to_string(i) + R"("})";
    // The comma goes in only when Pages come before the tail; with 0 Pages it would make the JSON
    // invalid.
    if (!tail.empty())
        body += (pages ? "," : "") + tail;
    body += "]";
    if (!paging.empty())
        body += R"(,"paging":)" + paging;
    return body + "}";
}

// Holds both a next link and an after cursor. The search goes on only when both are there, and it
// uses the cursor alone.
constexpr const char* kMorePages = R"({"next":"https://graph/next","cursors":{"after":"C1"}})";

// Runs the search against the fixture's server, with a fixed token and P1 as the usual Page.
class InstagramApiTest : public InstagramTest {
  protected:
    Result<std::optional<std::string>> search(const std::string& page_id = "P1") {
        return find_linked_instagram_account_id("tok", page_id, http_);
    }
};

// The match is the third item of the second answer, so the search has to follow one cursor. That
// second answer offers more pages as well, yet exactly two requests are made: a match ends the
// search.
TEST_F(InstagramApiTest, ThePageSearchFindsTheLinkedAccount) {
    // Answers are queued in the order in which the requests will take them.
    server_.enqueue({.body = accounts(100, "", kMorePages)});
    server_.enqueue({.body = accounts(2, R"({"id":"P1","instagram_business_account":{"id":"IG1"}})",
                                      kMorePages)});
    EXPECT_EQ(search(), (Result<std::optional<std::string>>("IG1")));
    const auto sent = server_.requests_to(testing::kAccounts);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].query(), kFirstQuery);
    // The second request repeats the first query and adds the cursor C1 from the first answer.
    EXPECT_EQ(sent[1].query(), std::string(kFirstQuery) + "&after=C1");
    // The token travels in the header; the exact query comparisons above show that it is not in
    // the address.
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(server_.requests_to("/graph/next").size(), 0u);
}

// Each row gives the answers in order, the number of requests they should cause and the id found,
// if any. A search that finds nothing is a success with an empty value, not an error.
TEST_F(InstagramApiTest, ThePageSearchPagesOnlyByCursorAndWithinItsBudget) {
    // The rows fix the stopping rules. A next link without a cursor, or a cursor without a next
    // link, ends the search after one request. The wanted Page without an account does not end it
    // while more pages follow. Page ids are compared with letter case, so p1 is not P1. The last
    // row queues 21 answers but expects 20 requests, which is the budget.
    const struct {
        const char* name;
        std::vector<std::string> answers;
        std::size_t requests;
        std::optional<std::string> found;
    } cases[] = {
        {"empty answer", {"{}"}, 1, {}},
        {"next without cursors", {accounts(1, "", R"({"next":"n"})")}, 1, {}},
        {"cursor without next", {accounts(1, "", R"({"cursors":{"after":"C1"}})")}, 1, {}},
        {"the Page links no account", {accounts(0, R"({"id":"P1"})", "")}, 1, {}},
        {"the Page links no account and more pages follow",
         {accounts(0, R"({"id":"P1"})", kMorePages),
          accounts(0, R"({"id":"P1","instagram_business_account":{"id":"IG1"}})", "")},
         2,
         "IG1"},
        {"letter case differs",
         {accounts(0, R"({"id":"p1","instagram_business_account":{"id":"IG1"}})", "")},
         1,
         {}},
        {"twenty pages and more",
         std::vector<std::string>(21, accounts(1, "", kMorePages)),
         20,
         {}},
    };
    for (const auto& c : cases) {
        // A new server for each case, because answers left in the queue (the last row leaves one)
        // and the request count would otherwise run into the next case.
        brindlecove::testing::FakeServer server;
        for (const auto& answer : c.answers)
            server.enqueue({.body = answer});
        // Calls the function directly, since search() is bound to the fixture's server.
        auto found = find_linked_instagram_account_id("tok", "P1", server.client_factory());
        ASSERT_TRUE(found) << c.name << ": " << found.error().message;
        EXPECT_EQ(*found, c.found) << c.name;
        EXPECT_EQ(server.request_count(), c.requests) << c.name;
    }
}

// An error on a later page must not pass for "no linked account": the first answer is good and has
// no match, the second fails, and the whole search returns that failure.
TEST_F(InstagramApiTest, AFailedPageFailsTheSearch) {
    server_.enqueue({.body = accounts(1, "", kMorePages)});
    server_.enqueue({.status = 500});
    auto failed = search();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              (InstagramError{InstagramErrorKind::Network,
                              "Meta Graph API request failed with status 500 Internal Server "
                              "Error"}));
}

// Checks what is asked for and how answers are read, first with good answers and then with ones
// that lack members.
TEST_F(InstagramApiTest, TheProfileAndMediaReads) {
    serve_linked_account();
    auto profile = fetch_instagram_profile("tok", "IG1", http_);
    ASSERT_TRUE(profile) << profile.error().message;
    EXPECT_EQ(profile->instagram_user_id, "IG1");
    // An optional member without a value reads as no value, not as an empty string.
    EXPECT_EQ(profile->name, std::nullopt);
    EXPECT_EQ(profile->followers_count, 7u);
    EXPECT_EQ(server_.requests_to(testing::kProfile).at(0).query(),
              "fields=id%2Cusername%2Cname%2Cbiography%2Cprofile_picture_url%2Cfollowers_count%2C"
              "follows_count%2Cmedia_count%2Cwebsite");
    auto media = fetch_recent_media("tok", "IG1", http_);
    ASSERT_TRUE(media) << media.error().message;
    ASSERT_EQ(media->size(), 2u);
    EXPECT_EQ((*media)[0].like_count, 3u);
    EXPECT_EQ((*media)[1].media_type, "VIDEO");
    EXPECT_EQ(server_.requests_to(testing::kMedia).at(0).query(),
              "fields=id%2Ccaption%2Cmedia_type%2Cmedia_url%2Cthumbnail_url%2Cpermalink%2C"
              "timestamp%2Clike_count%2Ccomments_count&limit=25");

    // An id from the Graph fills one path segment, dots included, whatever it holds.
    (void)fetch_recent_media("tok", "../me?x=1", http_);
    // The dots, slash, question mark and equals sign of "../me?x=1" are all encoded, giving
    // %2E%2E%2Fme%3Fx%3D1. Left as they are, they would climb out of the version path or start a
    // query of their own.
    EXPECT_TRUE(server_.requests().back().target.starts_with("/v21.0/%2E%2E%2Fme%3Fx%3D1/media?"))
        << server_.requests().back().target;

    // An answer without a data member is an empty list, not a failure.
    server_.on("GET", testing::kMedia, {.body = R"({"paging":{}})"});
    EXPECT_EQ(fetch_recent_media("tok", "IG1", http_)->size(), 0u);
    // This entry has no permalink. One such entry fails the whole read; it is not skipped.
    server_.on("GET", testing::kMedia,
               {.body = R"({"data":[{"id":"m1","media_type":"IMAGE","timestamp":"t"}]})"});
    auto broken = fetch_recent_media("tok", "IG1", http_);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(
        broken.error().message.starts_with("failed to parse the Facebook Graph API response: "))
        << broken.error().message;
    // A profile with nothing but its id cannot be read, and that counts as a Network failure
    // although the server did answer.
    server_.on("GET", testing::kProfile, {.body = R"({"id":"IG1"})"});
    EXPECT_EQ(fetch_instagram_profile("tok", "IG1", http_).error().kind,
              InstagramErrorKind::Network);
}

// The status and the body together decide the kind. Each row is served as the answer to a profile
// read, and both kind and message are compared in full.
TEST_F(InstagramApiTest, MetaFailuresInInstagramsWords) {
    // The same body is used under three statuses to show which one wins: 403 gives the denied
    // text, 400 gives the expired text, and 429 stays a rate limit. Code 190 therefore counts only
    // where the status has not already settled the matter.
    const std::string rejected = R"({"error":{"message":"expired","code":190}})";
    // Retry-After is used only when it is a whole number of seconds: " +30 " reads as 30. A date,
    // a negative number and 18446744073709551616, which is one more than 64 unsigned bits can
    // hold, leave the wait out of the message but keep the kind. A body that is not JSON, as with
    // the 500, falls back to the status text, and a status without a known name, such as 599, gets
    // a placeholder.
    const struct {
        CannedResponse answer;
        InstagramErrorKind kind;
        std::string message;
    } cases[] = {
        {{.status = 403, .body = rejected},
         InstagramErrorKind::AuthorizationRequired,
         "Instagram access was denied. Please reconnect."},
        {{.status = 401},
         InstagramErrorKind::AuthorizationRequired,
         std::string(types::messages::kAccessDenied)},
        {{.status = 400, .body = rejected},
         InstagramErrorKind::AuthorizationRequired,
         "Your Instagram authorization has expired or was revoked. Please reconnect."},
        {{.status = 400, .body = R"({"error":{"message":"bad field","code":100}})"},
         InstagramErrorKind::Network,
         "Meta Graph API request failed (400 Bad Request): bad field"},
        {{.status = 429, .headers = {{"Retry-After", "120"}}},
         InstagramErrorKind::RateLimited,
         "Rate limited by the provider. Retry after 120 seconds."},
        {{.status = 429, .headers = {{"Retry-After", " +30 "}}, .body = rejected},
         InstagramErrorKind::RateLimited,
         "Rate limited by the provider. Retry after 30 seconds."},
        {{.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}},
         InstagramErrorKind::RateLimited,
         "Rate limited by the provider."},
        {{.status = 429, .headers = {{"Retry-After", "-5"}}},
         InstagramErrorKind::RateLimited,
         "Rate limited by the provider."},
        {{.status = 429, .headers = {{"Retry-After", "18446744073709551616"}}},
         InstagramErrorKind::RateLimited,
         "Rate limited by the provider."},
        {{.status = 429}, InstagramErrorKind::RateLimited, "Rate limited by the provider."},
        {{.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
         InstagramErrorKind::Network,
         "Meta Graph API request failed with status 500 Internal Server Error"},
        {{.status = 599},
         InstagramErrorKind::Network,
         "Meta Graph API request failed with status 599 <unknown status code>"},
    };
    for (const auto& c : cases) {
        // Sets the profile answer anew for each case, replacing the one before.
        server_.on("GET", testing::kProfile, c.answer);
        auto failed = fetch_instagram_profile("tok", "IG1", http_);
        ASSERT_FALSE(failed) << c.message;
        EXPECT_EQ(failed.error(), (InstagramError{c.kind, c.message}));
    }

    // Sends the request to port 1 of the local machine, where no server is expected, so the
    // connection itself fails. Only the start of the message is fixed, because the rest comes from
    // the transport.
    auto unreachable = fetch_instagram_profile(
        "tok", "IG1", support::http::ClientFactory::production().route_all_to("127.0.0.1", 1));
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, InstagramErrorKind::Network);
    EXPECT_TRUE(unreachable.error().message.starts_with("failed to reach the Facebook Graph API: "))
        << unreachable.error().message;
}

// Tests the exchange of a token for a longer-lived one, which goes to its own endpoint and has its
// own error rules.
class InstagramExchangeTest : public InstagramTest {
  protected:
    // Uses a fixed app, token and scope; passing std::nullopt stands for an app without a secret.
    std::expected<types::InstagramTokenSet, InstagramError> extend(
        std::optional<std::string> secret = "app-secret-1") {
        return oauth::extend_token({"app-1", std::move(secret), 53683}, "tok", "s1", http_, clock_);
    }
};

// The secret is checked before anything is sent, so the failure is ConfigMissing and the server
// sees no request.
TEST_F(InstagramExchangeTest, NoSecretSendsNothing) {
    EXPECT_EQ(extend(std::nullopt).error(),
              (InstagramError{InstagramErrorKind::ConfigMissing,
                              std::string(types::messages::kSecretMissing)}));
    EXPECT_EQ(server_.request_count(), 0u);
}

// The stored expiry is now plus the lifetime, less 60 seconds. A missing lifetime counts as 3600,
// so the first two rows agree: 3600 - 60 = 3540. A lifetime of 30 gives 30 - 60 = -30, a token
// that is already past its expiry when stored. For the largest 64-bit lifetime the sum stops at
// the maximum instead of overflowing, and the 60 is taken off after that.
TEST_F(InstagramExchangeTest, TheExchangeAndItsExpiry) {
    const struct {
        const char* body;
        std::int64_t expires_at;
    } cases[] = {
        {R"({"access_token":"new"})", testing::kNow + 3540},
        {R"({"access_token":"new","expires_in":3600})", testing::kNow + 3540},
        {R"({"access_token":"new","expires_in":30})", testing::kNow - 30},
        {R"({"access_token":"new","expires_in":9223372036854775807})",
         std::numeric_limits<std::int64_t>::max() - 60},
    };
    for (const auto& c : cases) {
        server_.on("GET", testing::kExchange, {.body = c.body});
        // The scope s1 is the one passed in, as the answers do not name any.
        EXPECT_EQ(extend(), (std::expected<types::InstagramTokenSet, InstagramError>(
                                types::InstagramTokenSet{"new", c.expires_at, "s1"})))
            << c.body;
    }
    const auto sent = server_.requests_to(testing::kExchange).at(0);
    // Unlike the Graph reads, the exchange carries the token and the secret in the query and sends
    // no Authorization header.
    EXPECT_EQ(sent.query(),
              "grant_type=fb_exchange_token&client_id=app-1&client_secret=app-secret-1&"
              "fb_exchange_token=tok");
    EXPECT_FALSE(sent.header("Authorization"));
}

// Here a 401 is not enough by itself to ask for a new sign-in: with code 190 it means the token
// was rejected, with code 1 it is a Network failure that carries Meta's message. A lifetime sent
// as the string "3600" is not converted; it fails the parse.
TEST_F(InstagramExchangeTest, ExchangeFailures) {
    const struct {
        CannedResponse answer;
        InstagramErrorKind kind;
        std::string message;  // a prefix when it ends in ": "
    } cases[] = {
        {{.status = 401, .body = R"({"error":{"message":"m","code":190}})"},
         InstagramErrorKind::AuthorizationRequired,
         std::string(types::messages::kTokenRejected)},
        {{.status = 401, .body = R"({"error":{"message":"m","code":1}})"},
         InstagramErrorKind::Network,
         "Meta Graph API request failed (401 Unauthorized): m"},
        {{.status = 429, .headers = {{"Retry-After", "5"}}},
         InstagramErrorKind::RateLimited,
         "Rate limited by the provider. Retry after 5 seconds."},
        {{.body = R"({"access_token":"new","expires_in":"3600"})"},
         InstagramErrorKind::Network,
         "failed to parse Meta's token response: "},
    };
    for (const auto& c : cases) {
        server_.on("GET", testing::kExchange, c.answer);
        auto failed = extend();
        ASSERT_FALSE(failed) << c.message;
        EXPECT_EQ(failed.error().kind, c.kind) << c.message;
        // Parse failures end in the parser's own text, so those rows fix only the part up to the
        // colon; the others must match exactly.
        if (c.message.ends_with(": "))
            EXPECT_TRUE(failed.error().message.starts_with(c.message)) << failed.error().message;
        else
            EXPECT_EQ(failed.error().message, c.message);
    }

    // No answer: the text names the endpoint, never the address with the secret and token.
    auto unreachable = oauth::extend_token(
        {"app-1", "app-secret-1", 53683}, "tok", "s1",
        support::http::ClientFactory::production().route_all_to("127.0.0.1", 1), clock_);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message.starts_with("failed to reach Meta's token endpoint: "))
        << unreachable.error().message;
    // The request address holds the secret in its query, so an error text that quoted the address
    // would give the secret away.
    EXPECT_EQ(unreachable.error().message.find("app-secret-1"), std::string::npos);
    EXPECT_EQ(unreachable.error().message.find("access_token"), std::string::npos);
}

}  // namespace
}  // namespace brindlecove::connectors::instagram::api
