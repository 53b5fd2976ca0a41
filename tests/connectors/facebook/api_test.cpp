// The Graph calls of the Facebook Pages connector against a loopback graph.facebook.com: the
// exact requests of the discovery, posts and comments calls, their wire readers and the records
// they answer.

#include "connectors/facebook/api.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_server.hpp"

namespace brindlecove::connectors::facebook::api {
namespace {

using testing::CannedResponse;
using types::FacebookErrorKind;

// Built from letters, digits and hyphens, which percent-encoding leaves unchanged, so a plain text
// search finds the token if it ever turns up in a request target.
constexpr const char* kToken = "EAAG-user-token-1";

// Gives each test its own loopback server and a client factory bound to it, so requests recorded
// by one test cannot be counted by another.
class FacebookApiTest : public ::testing::Test {
  protected:
    // Returns the targets in the order they were recorded, query included and still
    // percent-encoded, so tests can compare them with literal strings.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            out.push_back(r.target);
        return out;
    }
    // Loops over whatever was recorded, so it passes when nothing was sent. A test that relies on
    // it has to check the requests themselves as well.
    void expect_bearer_only() const {
        for (const auto& r : server_.requests()) {
            EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(kToken)) << r.target;
            EXPECT_EQ(r.target.find(kToken), std::string::npos) << r.target;
        }
    }

    // Must stay declared above http_: members are initialised in declaration order, and the
    // factory is made from this server.
    testing::FakeServer server_;
    support::http::ClientFactory http_ = server_.client_factory();
};

// Each call is answered with the smallest body it accepts and no paging cursor, so eight calls
// leave exactly eight targets, in call order.
TEST_F(FacebookApiTest, EachCallSendsItsRequestAsWritten) {
    server_.on("GET", "/v21.0/me/permissions", {.body = R"({"data":[]})"});
    server_.on("GET", "/v21.0/me/accounts", {.body = R"({"data":[]})"});
    server_.on("GET", "/v21.0/me/businesses", {.body = R"({"data":[]})"});
    server_.on("GET", "/v21.0/b1/owned_pages", {.body = R"({"data":[]})"});
    // The identity and profile calls read a single record, so they get an id and a name where the
    // list calls get an empty data array.
    server_.on("GET", "/v21.0/me", {.body = R"({"id":"u1","name":"Ann"})"});
    server_.on("GET", "/v21.0/77", {.body = R"({"id":"77","name":"Page"})"});
    server_.on("GET", "/v21.0/77/posts", {.body = R"({"data":[]})"});
    server_.on("GET", "/v21.0/p1/comments", {.body = R"({"data":[]})"});
    ASSERT_TRUE(fetch_granted_permissions(kToken, http_));
    ASSERT_TRUE(fetch_managed_pages(kToken, http_));
    ASSERT_TRUE(fetch_businesses(kToken, http_));
    ASSERT_TRUE(fetch_owned_pages(kToken, "b1", http_));
    ASSERT_TRUE(fetch_user_identity(kToken, http_));
    ASSERT_TRUE(fetch_page_profile(kToken, "77", http_));
    ASSERT_TRUE(fetch_page_posts(kToken, "77", http_));
    ASSERT_TRUE(fetch_comments(kToken, "p1", http_));
    // Pins field order, limits and encoding at once. The /me call sends a literal comma in its
    // fields, while the other field lists send %2C. Adjacent literals are joined, so a "%" ending
    // one line and "2C" starting the next form one %2C.
    EXPECT_EQ(
        targets(),
        (std::vector<std::string>{
            "/v21.0/me/permissions",
            "/v21.0/me/accounts?fields=id%2Cname%2Cusername%2Ccategory%2Caccess_token%2Ctasks%"
            "2Cpicture.type%28large%29&limit=100",
            "/v21.0/me/businesses?fields=id%2Cname&limit=100",
            "/v21.0/b1/owned_pages?fields=id%2Cname%2Cusername%2Ctasks%2Caccess_token%2Cpicture."
            "type%28large%29&limit=100",
            "/v21.0/me?fields=id,name",
            "/v21.0/77?fields=id%2Cname%2Cusername%2Cpicture.type%28large%29%2Cfollowers_count%"
            "2Cfan_count%2Clink",
            "/v21.0/77/posts?fields=id%2Cmessage%2Ccreated_time%2Cpermalink_url%2Cfull_picture%"
            "2Creactions.summary%28true%29.limit%280%29%2Ccomments.summary%28true%29.limit%280%"
            "29%2Cshares%2Cattachments.limit%281%29%7Bmedia_type%2Ctarget%2Cmedia%"
            "2Csubattachments.limit%2850%29%7Bmedia_type%2Ctarget%2Cmedia%7D%7D&limit=25",
            "/v21.0/p1/comments?fields=id%2Cmessage%2Cfrom%7Bid%2Cname%2Cpicture.type%28normal%"
            "29%7D%2Ccreated_time%2Clike_count%2Ccomments.summary%28false%29.limit%2850%29%7Bid%"
            "2Cmessage%2Cfrom%7Bid%2Cname%2Cpicture.type%28normal%29%7D%2Ccreated_time%2Clike_"
            "count%7D&filter=toplevel&limit=50",
        }));
    expect_bearer_only();
}

// An id is caller data placed in the path. A raw ".." would be a parent-directory segment, a slash
// would add a segment and a question mark would start the query early, so each call would address
// something other than the intended object.
TEST_F(FacebookApiTest, IdsFillOneSegmentWithTheirDotsEncoded) {
    // No route is registered here, so all three calls fail. The test needs only the requests that
    // the server recorded.
    ASSERT_FALSE(fetch_page_posts(kToken, "..", http_));
    ASSERT_FALSE(fetch_owned_pages(kToken, "a/b?c", http_));
    ASSERT_FALSE(fetch_page_profile(kToken, ".", http_));
    const auto sent = targets();
    // Stops the test before the indexing below if a request was not recorded.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].starts_with("/v21.0/%2E%2E/posts?")) << sent[0];
    EXPECT_TRUE(sent[1].starts_with("/v21.0/a%2Fb%3Fc/owned_pages?")) << sent[1];
    EXPECT_TRUE(sent[2].starts_with("/v21.0/%2E?")) << sent[2];
}

// A line break ends an HTTP header line, so text after it could be taken for a further header.
// CRLF, a lone LF and a lone CR are each tried, and the call has to fail before anything reaches
// the server.
TEST_F(FacebookApiTest, ATokenWithALineBreakIsNeverSent) {
    for (const std::string token : {"EAAG\r\nX-Injected: 1", "EAAG\nx", "EAAG\rx"}) {
        auto profile = fetch_page_profile(token, "77", http_);
        ASSERT_FALSE(profile);
        // The refusal is reported like a connection failure, with the same kind and a "failed to
        // reach" message, although no request was made.
        EXPECT_EQ(profile.error().kind, FacebookErrorKind::Network);
        EXPECT_TRUE(profile.error().message.starts_with("failed to reach the Facebook Graph API: "))
            << profile.error().message;
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

// One good answer shows which members may be left out or null. The bodies after it each break one
// rule, and a single bad record or stray text fails the whole list.
TEST_F(FacebookApiTest, ManagedPagesAreReadWholeOrNotAtAll) {
    server_.on(
        "GET", "/v21.0/me/accounts",
        {.body =
             R"({"data":[)"
             R"({"id":"1","name":" One ","username":"one","category":"Band",)"
             R"("access_token":"t1","tasks":["MANAGE"],"picture":{"data":{"url":"u1"}},"x":[1]},)"
             R"({"id":"2","name":"Two","picture":{"data":{"url":"u2","is_silhouette":true}}},)"
             R"({"id":"3","name":"Three","picture":null}]})"});
    auto pages = fetch_managed_pages(kToken, http_);
    ASSERT_TRUE(pages) << pages.error().message;
    ASSERT_EQ(pages->size(), 3u);
    // The spaces around " One " are kept, and the unknown member "x" is skipped.
    EXPECT_EQ((*pages)[0], (ManagedPage{"1", " One ", "one", "Band", "u1", "t1", {"MANAGE"}}));
    // The url "u2" is dropped because is_silhouette is true. A page without a token or tasks still
    // reads, with an empty string and an empty list in their place.
    EXPECT_EQ((*pages)[1],
              (ManagedPage{"2", "Two", std::nullopt, std::nullopt, std::nullopt, "", {}}));
    EXPECT_EQ((*pages)[2].picture_url, std::nullopt);
    // The summary leaves out the token and tasks, and puts the picture before the category, the
    // reverse of ManagedPage. Both are optional strings, so swapping them would still compile.
    EXPECT_EQ((*pages)[0].to_summary(),
              (types::FacebookPageSummary{"1", " One ", "one", "u1", "Band"}));

    // Null is refused for data and tasks though both may be absent, and a picture may be null but
    // not an empty object. A lacking name, a repeated name, a numeric id and text after the
    // closing brace fail too.
    for (const std::string body : {
             R"({"data":null})",
             R"({"data":[{"id":"1","name":"A","tasks":null}]})",
             R"({"data":[{"id":"1","name":"A","picture":{}}]})",
             R"({"data":[{"id":"1"}]})",
             R"({"data":[{"id":"1","name":"A","name":"B"}]})",
             R"({"data":[]} x)",
             R"({"data":[{"id":1,"name":"A"}]})",
         }) {
        // A fresh server for each body keeps the route registered above, and those of earlier
        // rounds, out of the result.
        testing::FakeServer server;
        server.on("GET", "/v21.0/me/accounts", {.body = body});
        auto read = fetch_managed_pages(kToken, server.client_factory());
        ASSERT_FALSE(read) << body;
        // Parse failures share the Network kind with connection failures, so only the message
        // prefix tells them apart.
        EXPECT_EQ(read.error().kind, FacebookErrorKind::Network) << body;
        EXPECT_TRUE(
            read.error().message.starts_with("failed to parse the Facebook Graph API response: "))
            << read.error().message;
    }
}

// Absent data means no entries, unlike "data":null, which the previous test shows to be a parse
// failure. Without a cursor there is no second request.
TEST_F(FacebookApiTest, AnAnswerWithoutDataIsAnEmptyList) {
    server_.on("GET", "/v21.0/me/accounts", {.body = R"({})"});
    auto pages = fetch_managed_pages(kToken, http_);
    ASSERT_TRUE(pages);
    EXPECT_TRUE(pages->empty());
    EXPECT_EQ(server_.request_count(), 1u);
}

// The handler offers a next page every time, so only the caller's limit ends the loop. Reaching it
// is not an error: the twenty businesses read so far are returned.
TEST_F(FacebookApiTest, PageListsStopAtTwentyRequests) {
    // The handler holds a reference to this local, so every request has to finish before the test
    // body ends.
    int served = 0;
    server_.on("GET", "/v21.0/me/businesses", [&](const testing::RecordedRequest&) {
        ++served;
        return CannedResponse{.body = R"({"data":[{"id":"b)" + std::to_string(served) +
                                      R"(","name":"B"}],"paging":{"cursors":{"after":"c)" +
                                      std::to_string(served) + R"("},"next":"https://n"}})"};
    });
    auto businesses = fetch_businesses(kToken, http_);
    ASSERT_TRUE(businesses);
    EXPECT_EQ(businesses->size(), 20u);
    EXPECT_EQ(server_.request_count(), 20u);
    // Index 1 is the second request. It repeats the fields and limit and adds the cursor "c1" from
    // the first answer.
    EXPECT_EQ(server_.requests()[1].query(), "fields=id%2Cname&limit=100&after=c1");
}

// Status is compared exactly, without trimming or case folding, so "Granted" and " granted" do not
// count. The repeated pages_show_list collapses in the set, and the paging block is not followed,
// which leaves one request.
TEST_F(FacebookApiTest, OnlyExactlyGrantedPermissionsCount) {
    server_.on("GET", "/v21.0/me/permissions",
               {.body = R"({"data":[{"permission":"pages_show_list","status":"granted"},)"
                        R"({"permission":"pages_show_list","status":"granted"},)"
                        R"({"permission":"a","status":"Granted"},)"
                        R"({"permission":"b","status":" granted"},)"
                        R"({"permission":"c","status":"declined"}],)"
                        R"("paging":{"cursors":{"after":"x"},"next":"n"}})"});
    auto granted = fetch_granted_permissions(kToken, http_);
    ASSERT_TRUE(granted);
    EXPECT_EQ(*granted, (std::unordered_set<std::string>{"pages_show_list"}));
    EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(FacebookApiTest, ProfileAndIdentityReadTheirRecords) {
    // The request asks for 77 but the answer says 78, to show that the record takes its id from
    // the answer.
    server_.on("GET", "/v21.0/77",
               {.body = R"({"id":"78","name":"P","followers_count":5,"link":"https://fb/p",)"
                        R"("picture":{"data":{"url":"pic"}}})"});
    auto profile = fetch_page_profile(kToken, "77", http_);
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile,
              (PageProfileData{"78", "P", std::nullopt, "pic", 5u, std::nullopt, "https://fb/p"}));
    server_.on("GET", "/v21.0/me", {.body = R"({"name":"Ann","id":"u1","email":"x"})"});
    auto identity = fetch_user_identity(kToken, http_);
    ASSERT_TRUE(identity);
    // Text equality also pins the output: id comes first although the answer put name first, and
    // the extra email member is left out.
    EXPECT_EQ(support::json::to_text(*identity), R"({"id":"u1","name":"Ann"})");

    // A count must be a non-negative JSON integer. A quoted 5, -5 and 5.5 each fail the whole
    // profile instead of leaving the count unset.
    for (const std::string count : {R"("5")", "-5", "5.5"}) {
        testing::FakeServer server;
        server.on("GET", "/v21.0/77",
                  {.body = R"({"id":"77","name":"P","followers_count":)" + count + "}"});
        auto read = fetch_page_profile(kToken, "77", server.client_factory());
        ASSERT_FALSE(read) << count;
        EXPECT_TRUE(
            read.error().message.starts_with("failed to parse the Facebook Graph API response: "));
    }
}

// The body holds a well-formed Graph error, yet its "expired" text and code do not appear in the
// result. Status 401 alone selects the kind and the fixed message.
TEST_F(FacebookApiTest, RefusedAnswersAreAccessDeniedWhateverTheBody) {
    server_.on("GET", "/v21.0/77",
               {.status = 401, .body = R"({"error":{"message":"expired","code":190}})"});
    auto profile = fetch_page_profile(kToken, "77", http_);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error(), (types::FacebookError{FacebookErrorKind::AuthorizationRequired,
                                                     "Facebook access was denied. Please "
                                                     "reconnect."}));
}

}  // namespace
}  // namespace brindlecove::connectors::facebook::api
