// The X API reader against a loopback api.x.com: the two requests as X receives them, the
// answers mapped into the page records, and every failed answer's kind and message.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/x/api.hpp"
#include "x_fixture.hpp"

namespace brindlecove::connectors::x::api {
namespace {

using testing::CannedResponse;
using types::XError;
using types::XErrorKind;

class XApiTest : public XFixture {};

TEST_F(XApiTest, ReadsTheProfileAndThePostsOfItsId) {
    serve_account();
    auto profile = fetch_profile("at-1", server_.client_factory());
    ASSERT_TRUE(profile) << profile.error().message;
    // The whole record is compared, and the metrics 10, 2, 7 and 1 all differ, so swapping any two
    // of them in the mapping fails here. The post metrics 1 to 4 below serve the same end.
    EXPECT_EQ(*profile, (types::XProfile{.id = "2244994945",
                                         .name = "The Maker",
                                         .username = "maker",
                                         .profile_image_url = std::nullopt,
                                         .public_metrics = types::XPublicMetrics{10, 2, 7, 1},
                                         .verified = false,
                                         .created_at = std::nullopt}));
    auto posts = fetch_recent_posts("at-1", profile->id, server_.client_factory());
    ASSERT_TRUE(posts) << posts.error().message;
    // Asserted rather than expected, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(posts->size(), 2u);
    EXPECT_EQ((*posts)[0], (types::XPostSummary{"p1", "first", "2026-01-02T03:04:05.000Z",
                                                types::XPostMetrics{1, 2, 3, 4}}));
    // A post without a time or metrics is kept with those fields empty; it is neither dropped nor
    // filled with zeros.
    EXPECT_EQ((*posts)[1], (types::XPostSummary{"p2", "second", std::nullopt, std::nullopt}));

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Commas within the field list travel as %2C. The targets are compared as raw text, so a
    // change in encoding, field order or the limit of 10 shows up here.
    EXPECT_EQ(requests[0].target,
              "/2/users/me?user.fields=id%2Cname%2Cusername%2Cprofile_image_url%2Cpublic_metrics"
              "%2Cverified%2Ccreated_at");
    EXPECT_EQ(requests[1].target,
              "/2/users/2244994945/tweets?max_results=10&tweet.fields=id%2Ctext%2Ccreated_at%2C"
              "public_metrics");
    // Both requests carry the token in the header and send no body.
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer at-1");
        EXPECT_EQ(request.body, "");
    }
}

TEST_F(XApiTest, TheUserIdIsOnePathSegment) {
    // An answer that has no data key but reports a count of zero is an empty list, not a parse
    // failure.
    server_.enqueue({.body = R"({"meta":{"result_count":0}})"});
    auto posts = fetch_recent_posts("at-1", "a.b/c", server_.client_factory());
    ASSERT_TRUE(posts) << posts.error().message;
    EXPECT_TRUE(posts->empty());
    // The slash in a.b/c must become %2F, or the id would add a path segment and address another
    // resource. The dot is encoded too, so an id of dots cannot act as a relative path step.
    EXPECT_EQ(server_.requests().at(0).target,
              "/2/users/a%2Eb%2Fc/tweets?max_results=10&tweet.fields=id%2Ctext%2Ccreated_at%2C"
              "public_metrics");
}

TEST_F(XApiTest, AnUnreachableHostAndABrokenBodyAreNetworkFailures) {
    // A port kept bound and never listened on: every connection to it is refused.
    const brindlecove::testing::ReservedLoopbackPort closed;
    // Every host is routed to the reserved port on loopback, so the request never leaves the
    // machine. The reservation lives to the end of the test, so nothing else can start answering
    // on that port meanwhile.
    auto unreachable =
        support::http::ClientFactory::production().route_all_to("127.0.0.1", closed.port());
    auto profile = fetch_profile("at-1", unreachable);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().kind, XErrorKind::Network);
    // Only the prefix is compared, because the rest is the transport's own wording.
    EXPECT_TRUE(profile.error().message.starts_with("failed to reach the X API: "));

    // The body is 4098 bytes of valid JSON, since leading spaces are allowed, but it is cut short
    // on the way. The failure must therefore be reported as one of reading, not of parsing.
    server_.enqueue({.body = std::string(4096, ' ') + "{}", .cut_body = true});
    profile = fetch_profile("at-1", server_.client_factory());
    ASSERT_FALSE(profile);
    EXPECT_TRUE(profile.error().message.starts_with("failed to read the X API response: "))
        << profile.error().message;
}

// These tests hand a status and a body straight to read_answer, so they need neither the fixture
// nor a server.
TEST(XApiAnswers, SuccessBodiesReadWholeOrNotAtAll) {
    struct Case {
        std::string body;
        bool profile;  // read as a profile, else as posts
        bool reads;
    };
    // A null metric is accepted, but -1 is refused, as are text after the object and a repeated
    // name key. For posts, a missing data key reads as an empty list while an explicit null does
    // not. One post without text fails the whole list, so a caller never gets a partial one.
    const Case cases[] = {
        {R"({"data":{"id":"1","name":"N","username":"u"}})", true, true},
        {R"({"data":{"id":"1","name":"N","username":"u","public_metrics":{"tweet_count":null}}})",
         true, true},
        {R"({"errors":[]})", true, false},
        {R"({"data":{"id":"1","username":"u"}})", true, false},
        {R"({"data":{"id":"1","name":"N","username":"u","public_metrics":{"tweet_count":-1}}})",
         true, false},
        {R"({"data":{"id":"1","name":"N","username":"u"}} trailing)", true, false},
        {R"({"data":{"id":"1","name":"N","name":"M","username":"u"}})", true, false},
        {R"({"meta":{}})", false, true},
        {R"({"data":[]})", false, true},
        {R"({"data":null})", false, false},
        {R"({"data":[{"id":"1","text":"a"},{"id":"2"}]})", false, false},
    };
    for (const auto& c : cases) {
        // The two reads return different result types, so each is reduced to a bool before the
        // branches meet.
        const bool read = c.profile ? read_answer<UsersMeResponse>(200, c.body).has_value()
                                    : read_answer<UserTweetsResponse>(200, c.body).has_value();
        EXPECT_EQ(read, c.reads) << c.body;
    }
    // An empty object is valid JSON but lacks the required data, and it is still reported as a
    // parse failure. Its kind is Network, the same as for a host that cannot be reached, so only
    // the message tells them apart.
    auto broken = read_answer<UsersMeResponse>(200, "{}");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, XErrorKind::Network);
    EXPECT_TRUE(broken.error().message.starts_with("failed to parse the X API response: "));
}

TEST(XApiAnswers, FailedAnswersGiveTheirKindAndMessage) {
    // 401 and 403 share this fixed text whatever the body holds, even when it is not JSON.
    const std::string denied = "X access was denied. Please reconnect.";
    struct Case {
        int status;
        std::string body;
        XError error;
    };
    // Entries of errors give their message, detail or title, joined by semicolons, and an empty
    // entry is skipped. Without such a list, a text detail or title is used, and equal ones appear
    // once, as in the 429 row. A numeric detail leads to the shape message even beside a text
    // title. That message lists field names in sorted order, so zeta, alpha comes out as [alpha,
    // zeta], and gives no list for {} or []. An empty body counts as invalid JSON, and 599 has no
    // known reason phrase.
    const Case cases[] = {
        {401, R"({"title":"Unauthorized"})", {XErrorKind::AuthorizationRequired, denied}},
        {403, "<html>", {XErrorKind::AuthorizationRequired, denied}},
        {400,
         R"({"errors":[{"message":"one"},{"detail":"two"},{"title":"three"},{}]})",
         {XErrorKind::Network, "X API request failed (status 400 Bad Request): one; two; three"}},
        {400,
         R"({"errors":[{"code":1}]})",
         {XErrorKind::Network,
          "X API request failed (status 400 Bad Request) with an unrecognized response shape; "
          "top-level fields present: [errors]"}},
        {429,
         R"({"title":"Too Many Requests","detail":"Too Many Requests","type":"about:blank","status":429})",
         {XErrorKind::Network,
          "X API request failed (status 429 Too Many Requests): Too Many Requests"}},
        {404,
         R"({"title":"Not Found Error"})",
         {XErrorKind::Network, "X API request failed (status 404 Not Found): Not Found Error"}},
        {402,
         R"({"detail":5,"title":"Payment"})",
         {XErrorKind::Network,
          "X API request failed (status 402 Payment Required) with an unrecognized response "
          "shape; top-level fields present: [detail, title]"}},
        {503,
         "<html><body>Service Unavailable</body></html>",
         {XErrorKind::Network,
          "X API request failed (status 503 Service Unavailable) and the response body was not "
          "valid JSON."}},
        {500,
         R"({"zeta":1,"alpha":2})",
         {XErrorKind::Network,
          "X API request failed (status 500 Internal Server Error) with an unrecognized response "
          "shape; top-level fields present: [alpha, zeta]"}},
        {502,
         "{}",
         {XErrorKind::Network,
          "X API request failed (status 502 Bad Gateway) with an unrecognized response shape."}},
        {502,
         "[]",
         {XErrorKind::Network,
          "X API request failed (status 502 Bad Gateway) with an unrecognized response shape."}},
        {502,
         "",
         {XErrorKind::Network,
          "X API request failed (status 502 Bad Gateway) and the response body was not valid "
          "JSON."}},
        {599,
         R"({"detail":"odd"})",
         {XErrorKind::Network, "X API request failed (status 599 <unknown status code>): odd"}},
    };
    for (const auto& c : cases) {
        // The success type plays no part in these rows, since each status is a failure and the
        // body is read only for its error text.
        auto read = read_answer<UsersMeResponse>(c.status, c.body);
        ASSERT_FALSE(read) << c.body;
        // Kind and full message are compared together. The status and body are printed because
        // several rows share status 400 or 502.
        EXPECT_EQ(read.error(), c.error) << c.status << " " << c.body;
    }
}

}  // namespace
}  // namespace brindlecove::connectors::x::api
