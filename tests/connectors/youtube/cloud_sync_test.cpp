// The upload of the YouTube tokens to a cloud platform identity and its live check, and the
// command's check of the cloud address.

#include "connectors/youtube/cloud_sync.hpp"

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/youtube/list_commands.hpp"
#include "connectors/youtube/store.hpp"
#include "runtime/secure_store.hpp"
#include "runtime/services.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"

namespace brindlecove::connectors::youtube::cloud_sync {
namespace {

using ::testing::ElementsAre;

// The tests keep tokens in an in-memory secret store and run the upload against a local server
// that plays the cloud. The upload reads the stored tokens, sends the access token, then the
// refresh token if there is one, and finally asks for the live check whose answer becomes the
// outcome. A failure at one step ends the run, so the number and order of recorded requests are
// checked as closely as the result. The last test goes through the command in front of this, which
// compares the address with the configured one before handing over.
constexpr std::string_view kBase = "https://api.brindlecove.com";
constexpr std::string_view kTokens = "/api/v1/platform-identities/pi-1/tokens";
constexpr std::string_view kLiveCheck =
    "/api/v1/workspaces/ws-1/platform-identities/pi-1/live-check";
constexpr std::int64_t k2030 = 1'893'456'000;  // 2030-01-01T00:00:00Z

// Ordered JSON keeps the members in the order they were written, so the dumped text can be
// compared directly.
nlohmann::ordered_json as_json(const CloudSyncError& error) {
    return nlohmann::ordered_json(error);
}

class CloudSyncTest : public ::testing::Test {
  protected:
    std::optional<runtime::ScopedServices> services_;

    // The services must be in place before the tokens are saved, since the store writes to the
    // backend installed here. Every test thus starts with both tokens stored.
    void SetUp() override {
        services_.emplace(runtime::Services{.secrets = backend_});
        ASSERT_TRUE(store::save_tokens({"access-1", "refresh-1", k2030, "scope"}));
    }
    // Ends the scope before the fixture's members are destroyed, so that the next test can install
    // its own backend.
    void TearDown() override { services_.reset(); }

    // The address names the real host, but `http_` leads the connection to the local server. The
    // Host header can thus be checked without any outside traffic.
    auto upload() { return upload_and_verify_blocking(kBase, "session-1", "ws-1", "pi-1", http_); }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            out.push_back(r.method + " " + r.target);
        return out;
    }

    std::shared_ptr<testing::MemorySecretBackend> backend_ =
        std::make_shared<testing::MemorySecretBackend>();
    testing::FakeServer server_;
    support::http::ClientFactory http_ = server_.client_factory();
};

TEST_F(CloudSyncTest, BothTokensAreUploadedThenTheLiveCheckIsRead) {
    // One scripted answer serves both PUTs, because the two tokens go to the same path and differ
    // only in their body.
    server_.on("PUT", std::string(kTokens), {.status = 204});
    server_.on("GET", std::string(kLiveCheck),
               {.body = R"({"connectionHealth":"healthy","detail":"all good","extra":1})"});

    auto outcome = upload();
    ASSERT_TRUE(outcome) << outcome.error().message;
    // The unknown member `extra` is ignored and does not reach the outcome.
    EXPECT_EQ(nlohmann::ordered_json(*outcome).dump(),
              R"({"health":"healthy","detail":"all good"})");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The stored expiry belongs to the access token alone: 1893456000 seconds becomes the date
    // shown, while the refresh token's expiry below is sent as null.
    EXPECT_EQ(requests[0].body,
              R"({"expiresAtIso":"2030-01-01T00:00:00Z","token":"access-1","tokenKind":"access"})");
    EXPECT_EQ(requests[1].body,
              R"({"expiresAtIso":null,"token":"refresh-1","tokenKind":"refresh"})");
    EXPECT_THAT(targets(), ElementsAre("PUT " + std::string(kTokens), "PUT " + std::string(kTokens),
                                       "GET " + std::string(kLiveCheck)));
    // All three requests carry the session token as their authorisation; the YouTube tokens travel
    // only in the bodies.
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), "Bearer session-1");
        EXPECT_EQ(request.header("X-BCV-App-Version"), "1.0.6");
        EXPECT_EQ(request.header("Host"), "api.brindlecove.com");
    }
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(CloudSyncTest, WithoutARefreshTokenOnlyTheAccessTokenIsUploaded) {
    // An expiry of 5 lies long in the past. It is uploaded as five seconds after the epoch, not
    // refused.
    ASSERT_TRUE(store::save_tokens({"access-2", std::nullopt, 5, "scope"}));
    server_.on("PUT", std::string(kTokens), {.status = 200, .body = "not read"});
    server_.on("GET", std::string(kLiveCheck), {.body = R"({"connectionHealth":"HEALTHY"})"});

    auto outcome = upload();
    ASSERT_TRUE(outcome);
    // Health names are matched exactly, so "HEALTHY" in capitals counts as unknown.
    EXPECT_EQ(nlohmann::ordered_json(*outcome).dump(), R"({"health":"unknown","detail":null})");
    EXPECT_EQ(server_.requests().at(0).body,
              R"({"expiresAtIso":"1970-01-01T00:00:05Z","token":"access-2","tokenKind":"access"})");
    // One PUT and one GET: no empty refresh token is sent.
    EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(CloudSyncTest, NothingStoredIsNoStoredTokenWithoutAMessage) {
    ASSERT_TRUE(store::delete_tokens());
    auto outcome = upload();
    ASSERT_FALSE(outcome);
    // An error without a message leaves the key out instead of writing an empty one.
    EXPECT_EQ(as_json(outcome.error()).dump(), R"({"kind":"NoStoredToken"})");
    EXPECT_EQ(server_.request_count(), 0u);

    // An entry that exists but cannot be parsed is a different error from no entry, and it too
    // stops the upload before the first request.
    backend_->put("com.brindlecove.desktop.youtube", "oauth_tokens", "not json");
    outcome = upload();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, CloudSyncErrorKind::Other);
    EXPECT_THAT(outcome.error().message, ::testing::StartsWith("failed to parse stored tokens: "));
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CloudSyncTest, ARefusedUploadEndsEverything) {
    struct Case {
        testing::CannedResponse answer;
        std::string message;
    };
    // The server's own message is passed on when it sits at `error.message`, even if it is empty.
    // A message of 3000 characters is cut to 1024 and an ellipsis. Any other body, such as plain
    // text, nothing, or an `error` that is a string, falls back to the HTTP status.
    const std::vector<Case> cases = {
        {{.status = 403,
          .body = R"({"error":{"message":"identity belongs to another workspace"}})"},
         "identity belongs to another workspace"},
        {{.status = 409, .body = R"({"error":{"message":""}})"}, ""},
        {{.status = 409, .body = R"({"error":{"message":")" + std::string(3000, 'm') + R"("}})"},
         std::string(1024, 'm') + "\u2026"},
        {{.status = 500, .body = "oops", .content_type = "text/plain"},
         "Cloud API returned HTTP 500 Internal Server Error"},
        {{.status = 500}, "Cloud API returned HTTP 500 Internal Server Error"},
        {{.status = 404, .body = R"({"error":"flat"})"}, "Cloud API returned HTTP 404 Not Found"},
    };
    for (const Case& c : cases) {
        // A new server for each case, so the count below covers that case alone.
        testing::FakeServer server;
        server.on("PUT", std::string(kTokens), c.answer);
        auto outcome =
            upload_and_verify_blocking(kBase, "session-1", "ws-1", "pi-1", server.client_factory());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(as_json(outcome.error()),
                  nlohmann::ordered_json({{"kind", "Rejected"}, {"message", c.message}}));
        // The refused access token is the only request: neither the refresh token nor the live
        // check follows.
        EXPECT_EQ(server.request_count(), 1u) << c.message;
    }
}

TEST_F(CloudSyncTest, TheLiveCheckAnswerDecidesTheOutcome) {
    struct Case {
        testing::CannedResponse answer;
        std::string expected;  // the outcome's JSON, or the error kind
    };
    // Only the health member is required. A value the client does not know becomes "unknown" and
    // still succeeds, whereas a missing member or a body that is not JSON is a network error, and
    // a failing status is a rejection. The detail is cut at 1024 characters like the error
    // messages.
    const std::vector<Case> cases = {
        {{.body = R"({"connectionHealth":"healthy"})"}, R"({"health":"healthy","detail":null})"},
        {{.body = R"({"connectionHealth":"reconnect_required","detail":"token revoked"})"},
         R"({"health":"reconnect_required","detail":"token revoked"})"},
        {{.body = R"({"connectionHealth":"healthy","detail":")" + std::string(3000, 'd') + R"("})"},
         R"({"health":"healthy","detail":")" + std::string(1024, 'd') + "\u2026\"}"},
        {{.body = R"({"connectionHealth":"degraded","detail":null})"},
         R"({"health":"unknown","detail":null})"},
        {{.body = R"({"detail":"x"})"}, "Network"},
        {{.body = "<html>"}, "Network"},
        {{.status = 502}, "Rejected"},
    };
    for (const Case& c : cases) {
        testing::FakeServer server;
        server.on("PUT", std::string(kTokens), {.status = 204});
        server.on("GET", std::string(kLiveCheck), c.answer);
        auto outcome =
            upload_and_verify_blocking(kBase, "session-1", "ws-1", "pi-1", server.client_factory());
        // The table's two sorts of expectation cannot be confused: an outcome's JSON never equals
        // an error kind, so ending in the wrong branch also fails the test.
        if (outcome) {
            EXPECT_EQ(nlohmann::ordered_json(*outcome).dump(), c.expected);
        } else {
            EXPECT_EQ(as_json(outcome.error())["kind"], c.expected) << c.answer.body;
        }
    }
}

TEST_F(CloudSyncTest, IdsFromThePageStayOnePathSegment) {
    // A raw slash would split the ID into two segments and a question mark would start a query.
    // Encoded as %2F and %3F they stay inside one segment.
    auto outcome = upload_and_verify_blocking(kBase, "s", "../ws", "a/b?c", http_);
    ASSERT_FALSE(outcome);  // the fake knows no such path
    EXPECT_THAT(targets(), ElementsAre("PUT /api/v1/platform-identities/a%2Fb%3Fc/tokens"));
    // The fake matches the decoded path.
    server_.on("PUT", "/api/v1/platform-identities/a/b?c/tokens", {.status = 204});
    server_.enqueue({.body = R"({"connectionHealth":"healthy"})"});
    outcome = upload_and_verify_blocking(kBase, "s", "..", "a/b?c", http_);
    EXPECT_TRUE(outcome);
    // Dots normally need no escaping, but a segment of just two dots means the parent folder in a
    // URL. It is sent as %2E%2E so that the workspace ID keeps its place in the path.
    EXPECT_EQ(targets().back(),
              "GET /api/v1/workspaces/%2E%2E/platform-identities/a%2Fb%3Fc/live-check");
}

TEST_F(CloudSyncTest, AnUnreachableCloudIsNetwork) {
    auto unreachable = server_.client_factory();
    // Leads every connection to port 1 on the local machine, so no answer ever arrives and there
    // is no HTTP status to report.
    unreachable.route_all_to("127.0.0.1", 1);
    auto outcome = upload_and_verify_blocking(kBase, "s", "w", "p", unreachable);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, CloudSyncErrorKind::Network);
    EXPECT_FALSE(outcome.error().message.empty());
}

TEST(CloudTokenBodyTest, ExpiriesOutsideTheWritableYearsAreNull) {
    // The last second of the year 9999 is still written out. One second later the year would need
    // five digits, so the expiry becomes null and the token is sent all the same; the largest
    // 64-bit value takes the same way.
    EXPECT_EQ(token_body(TokenKind::Access, "t", 253'402'300'799),
              R"({"expiresAtIso":"9999-12-31T23:59:59Z","token":"t","tokenKind":"access"})");
    EXPECT_EQ(token_body(TokenKind::Access, "t", 253'402'300'800),
              R"({"expiresAtIso":null,"token":"t","tokenKind":"access"})");
    EXPECT_EQ(token_body(TokenKind::Access, "t", INT64_MAX),
              R"({"expiresAtIso":null,"token":"t","tokenKind":"access"})");
    // The quote inside the token is escaped, so a token cannot break out of its JSON string.
    EXPECT_EQ(token_body(TokenKind::Refresh, "q\"", std::nullopt),
              R"({"expiresAtIso":null,"token":"q\"","tokenKind":"refresh"})");
}

// The command sends tokens only to the configured cloud origin.
TEST_F(CloudSyncTest, TheCommandRefusesAnotherOriginBeforeAnythingIsSent) {
    ::setenv("CLOUD_API_URL", "https://api.brindlecove.com", 1);
    // Each address differs from the configured one in a single part: the host, the port, then the
    // scheme. All three parts must match.
    for (const char* address : {"https://evil.example.com", "https://api.brindlecove.com:8443",
                                "http://api.brindlecove.com"}) {
        auto outcome = commands::youtube_reconnect_sync_to_cloud(address, "s", "w", "p", http_);
        ASSERT_FALSE(outcome) << address;
        EXPECT_EQ(
            as_json(outcome.error()).dump(),
            R"({"kind":"Other","message":"the cloud API address does not match this app's configured server"})")
            << address;
    }
    auto outcome = commands::youtube_reconnect_sync_to_cloud("not a url", "s", "w", "p", http_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, CloudSyncErrorKind::Other);
    // Covers all four calls above: none of them let a token leave the process.
    EXPECT_EQ(server_.request_count(), 0u);

    // The configured origin, written with a trailing slash, is used as the cleaned base.
    server_.on("PUT", "/api/v1/platform-identities/p/tokens", {.status = 204});
    server_.on("GET", "/api/v1/workspaces/w/platform-identities/p/live-check",
               {.body = R"({"connectionHealth":"healthy"})"});
    outcome = commands::youtube_reconnect_sync_to_cloud(" https://api.brindlecove.com/ ", "s", "w",
                                                        "p", http_);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // Two token uploads and the live check. They match the scripted paths only because the spaces
    // and the final slash were removed before the path was appended.
    EXPECT_EQ(server_.request_count(), 3u);
    ::unsetenv("CLOUD_API_URL");
}

}  // namespace
}  // namespace brindlecove::connectors::youtube::cloud_sync
