// The Threads API reader against a loopback graph.threads.net: what it asks for, how it maps
// the profile and the threads, and how each kind of failed answer reads.

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/threads/api.hpp"
#include "threads_fixture.hpp"

namespace brindlecove::connectors::threads::api {
namespace {

using testing::CannedResponse;
using types::ThreadsErrorKind;

// Each test scripts a loopback server with canned answers, calls one of the two readers through a
// client factory, and checks both the mapped result and the requests the server recorded.
// Successful reads are compared field by field, with absent data expected as empty optionals.
// Failures run from a table: each row names the endpoint, the answer and the expected kind and
// message, and a single test body serves them all. The last test leaves the server's own client
// factory aside to see a read that gets no answer.
class ThreadsApiTest : public ThreadsFixture {};

// The token may travel in the Authorization header alone. Both query strings are compared whole,
// so a token, or any other parameter, added to the address would fail the test.
TEST_F(ThreadsApiTest, AsksForTheFieldsWithTheBearerTokenOnly) {
    serve_account();
    auto profile = fetch_profile("tok-1", server_.client_factory());
    ASSERT_TRUE(profile) << profile.error().message;
    EXPECT_EQ(*profile, (types::ThreadsProfile{.threads_user_id = "17841",
                                               .username = "maker",
                                               .name = "Maker",
                                               .threads_profile_picture_url = std::nullopt,
                                               .threads_biography = "hi"}));
    auto threads = fetch_recent_threads("tok-1", server_.client_factory());
    ASSERT_TRUE(threads) << threads.error().message;
    // Must stop the test on a wrong size, because at(0) below throws on an empty list.
    ASSERT_EQ(threads->size(), 1u);
    EXPECT_EQ(threads->at(0),
              (types::ThreadsMediaSummary{.media_id = "m1",
                                          .media_type = "TEXT_POST",
                                          .text = "first",
                                          .media_url = std::nullopt,
                                          .thumbnail_url = std::nullopt,
                                          .permalink = "https://www.threads.net/@maker/post/1",
                                          .timestamp = "2026-01-02T03:04:05+0000",
                                          .is_quote_post = false}));

    const auto me = server_.requests_to("/v1.0/me").at(0);
    // The commas between field names arrive percent-encoded as %2C, and the recorded query is
    // compared in that raw form.
    EXPECT_EQ(me.query(),
              "fields=id%2Cusername%2Cname%2Cthreads_profile_picture_url%2Cthreads_biography");
    EXPECT_EQ(me.header("Authorization"), "Bearer tok-1");
    const auto list = server_.requests_to("/v1.0/me/threads").at(0);
    EXPECT_EQ(list.query(),
              "fields=id%2Cmedia_type%2Ctext%2Cmedia_url%2Cthumbnail_url%2Cpermalink%2Ctimestamp%2C"
              "is_quote_post&limit=25");
    EXPECT_EQ(list.header("Authorization"), "Bearer tok-1");
}

// Thirty entries are more than the limit=25 the reader asks for, which shows that it keeps
// whatever the answer holds instead of trimming it to its own limit.
TEST_F(ThreadsApiTest, KeepsEveryThreadInOrderAndMissingDataIsNone) {
    nlohmann::json data = nlohmann::json::array();
    for (int i = 0; i < 30; ++i)
        data.push_back({{"id", std::to_string(i)},
                        {"media_type", "IMAGE"},
                        {"permalink", "p"},
                        {"timestamp", "t"},
                        {"text", nullptr}});
    server_.on("GET", "/v1.0/me/threads", {.body = nlohmann::json{{"data", data}}.dump()});
    auto threads = fetch_recent_threads("tok", server_.client_factory());
    ASSERT_TRUE(threads) << threads.error().message;
    ASSERT_EQ(threads->size(), 30u);
    // Index 29 holding id "29" shows that the last entry survived and that the order is the
    // server's.
    EXPECT_EQ(threads->at(29).media_id, "29");
    // A JSON null for text reads as no text, not as an empty string and not as a parse failure.
    EXPECT_FALSE(threads->at(0).text);

    // An answer with paging but no data key is a successful empty list. The DataNull row further
    // down is the contrast: there the key is present with null, and the read fails.
    server_.on("GET", "/v1.0/me/threads", {.body = R"({"paging":{"cursors":{"after":"x"}}})"});
    threads = fetch_recent_threads("tok", server_.client_factory());
    ASSERT_TRUE(threads) << threads.error().message;
    EXPECT_TRUE(threads->empty());
}

struct Case {
    std::string name;
    bool profile;  // else the threads
    CannedResponse answer;
    ThreadsErrorKind kind;
    std::string message;  // the whole message, or its beginning when it ends with ": "

    // GoogleTest finds this overload by argument-dependent lookup and prints the row's name in its
    // output instead of a dump of the struct's bytes.
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

// WithParamInterface adds only the parameter to a fixture that is already a test class;
// TestWithParam would bring in a second ::testing::Test base.
class ThreadsApiFailureTest : public ThreadsFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(ThreadsApiFailureTest, Reads) {
    const Case& c = GetParam();
    server_.on("GET", c.profile ? "/v1.0/me" : "/v1.0/me/threads", c.answer);
    // The two readers return different result types, so this lambda, called on the spot, reduces
    // either one to an optional error. An unexpected success becomes nullopt and stops the test at
    // the ASSERT_TRUE below.
    const auto failure = [&]() -> std::optional<types::ThreadsError> {
        if (c.profile) {
            auto read = fetch_profile("tok", server_.client_factory());
            return read ? std::nullopt : std::optional(read.error());
        }
        auto read = fetch_recent_threads("tok", server_.client_factory());
        return read ? std::nullopt : std::optional(read.error());
    }();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, c.kind);
    // The expected text itself selects the comparison. kParse ends with ": ", so whatever detail
    // follows it is accepted; kDenied ends with a full stop and must match exactly.
    if (c.message.ends_with(": "))
        EXPECT_TRUE(failure->message.starts_with(c.message)) << failure->message;
    else
        EXPECT_EQ(failure->message, c.message);
}

const std::string kDenied = "Threads access was denied. Please reconnect.";
const std::string kParse = "failed to parse the Threads API response: ";
// The same body is served with two statuses: under 401 it reads as kDenied, under 400 as the
// expired-or-revoked message. Both have the kind AuthorizationRequired.
const std::string k190 = R"({"error":{"message":"expired","code":190}})";

// Row names become part of the test names, so they must be unique and hold only letters, digits or
// underscores. A 200-style answer that cannot be mapped counts as Network, whether a required
// field is missing, a type is wrong or a second JSON value follows the first. CutBody is
// different: its text is blanks and then {}, but the transfer breaks off, so the message must
// speak of reading, not of parsing.
INSTANTIATE_TEST_SUITE_P(
    Answers, ThreadsApiFailureTest,
    ::testing::Values(
        Case{"ProfileWithoutUsername",
             true,
             {.body = R"({"id":"1"})"},
             ThreadsErrorKind::Network,
             kParse},
        Case{"ProfileWithoutId",
             true,
             {.body = R"({"username":"u"})"},
             ThreadsErrorKind::Network,
             kParse},
        Case{"ProfileFollowedByText",
             true,
             {.body = R"({"id":"1","username":"u"} {})"},
             ThreadsErrorKind::Network,
             kParse},
        Case{"DataNull", false, {.body = R"({"data":null})"}, ThreadsErrorKind::Network, kParse},
        Case{"ThreadWithoutPermalink",
             false,
             {.body = R"({"data":[{"id":"1","media_type":"TEXT","timestamp":"t"}]})"},
             ThreadsErrorKind::Network,
             kParse},
        Case{
            "QuotePostAsText",
            false,
            {.body =
                 R"({"data":[{"id":"1","media_type":"T","permalink":"p","timestamp":"t","is_quote_post":"no"}]})"},
            ThreadsErrorKind::Network,
            kParse},
        Case{"Unauthorized190",
             true,
             {.status = 401, .body = k190},
             ThreadsErrorKind::AuthorizationRequired,
             kDenied},
        Case{"ForbiddenHtml",
             false,
             {.status = 403, .body = "<html/>"},
             ThreadsErrorKind::AuthorizationRequired,
             kDenied},
        Case{"BadRequest190",
             true,
             {.status = 400, .body = k190},
             ThreadsErrorKind::AuthorizationRequired,
             "Your Threads authorization has expired or was revoked. Please reconnect."},
        Case{"RateLimited",
             false,
             {.status = 429, .headers = {{"Retry-After", "120"}}},
             ThreadsErrorKind::RateLimited,
             "Rate limited by the provider. Retry after 120 seconds."},
        Case{"UnavailableHtml",
             true,
             {.status = 503, .body = "<html>down</html>"},
             ThreadsErrorKind::Network,
             "Threads API request failed with status 503 Service Unavailable"},
        Case{"CutBody",
             true,
             {.body = std::string(4096, ' ') + "{}", .cut_body = true},
             ThreadsErrorKind::Network,
             "failed to read the Threads API response: "}),
    [](const auto& info) { return info.param.name; });

TEST_F(ThreadsApiTest, NoAnswerIsNetworkWithoutTheAddressOrToken) {
    // Takes the production client and only redirects its connections to the fake's port, where the
    // factory from server_ would have got an answer.
    const auto untrusted =
        support::http::ClientFactory::production().route_all_to("127.0.0.1", server_.port());
    auto read = fetch_profile("tok-secret-9", untrusted);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ThreadsErrorKind::Network);
    EXPECT_TRUE(read.error().message.starts_with("failed to reach the Threads API: "))
        << read.error().message;
    // Only the beginning of the message is fixed, and the rest is lower-level detail. These two
    // searches cover the full text, so neither the token nor the host name can slip in through
    // that detail.
    EXPECT_EQ(read.error().message.find("tok-secret-9"), std::string::npos);
    EXPECT_EQ(read.error().message.find("graph.threads.net"), std::string::npos);
}

}  // namespace
}  // namespace brindlecove::connectors::threads::api
