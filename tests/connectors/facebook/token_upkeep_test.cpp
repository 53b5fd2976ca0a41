// The Facebook user token's upkeep over an in-memory secret store and a loopback
// graph.facebook.com (no cloud session, so the cloud answers no_session): the exchange's expiry
// rule, the renewal window, when the local exchange runs, and which failures forget the stored
// token. Only Facebook's refusal (code 190) forgets it: a time-out, a 5xx, a 429, a broken or cut
// body or a TLS failure keeps it, so a flaky network never signs the user out; on the sync road
// only a 401 or 403 from the Graph does, and then the Page tokens stay.

#include "connectors/facebook/token_upkeep.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "connectors/facebook/flow.hpp"
#include "connectors/facebook/graph_fixture.hpp"
#include "connectors/facebook/oauth.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::facebook::flow {
namespace {

namespace json = support::json;
using namespace std::chrono_literals;
using testing::CannedResponse;
using types::FacebookErrorKind;
using types::FacebookTokenSet;

// The tests seed and inspect the secret store directly under this service name, so it has to equal
// the one the connector uses. If the two drift apart, a seeded token is not found and the tests
// see a signed-out user.
constexpr const char* kUpkeepUserService = "com.brindlecove.desktop.facebook";
constexpr const char* kUpkeepPageService = "com.brindlecove.desktop.facebook_page";
// Canned answers and request counts are both keyed on this path, API version included. A version
// change in the connector has to be repeated here.
constexpr const char* kExchangePath = "/v21.0/oauth/access_token";
// The two ends of the range drive the saturation checks, where plain signed arithmetic would
// overflow, which is undefined behaviour in C++.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Adds app credentials in the environment and direct access to the stored user token. The store,
// server and clock come from the base fixture, so its SetUp runs first and its TearDown last.
class TokenUpkeepTest : public GraphFixture {
  protected:
    void SetUp() override {
        // The final 1 in the setenv calls overwrites a value inherited from the developer's shell,
        // and an inherited redirect URI is removed, so each test starts from the same settings.
        GraphFixture::SetUp();
        ::setenv("FACEBOOK_PAGE_APP_ID", "app-1", 1);
        ::setenv("FACEBOOK_PAGE_APP_SECRET", "app-secret-1", 1);
        ::unsetenv("FACEBOOK_PAGE_OAUTH_REDIRECT_URI");
    }
    void TearDown() override {
        // Environment variables belong to the whole process. All three are removed because tests
        // change the secret and the redirect URI too, and a leftover would reach the next test.
        for (const char* name : {"FACEBOOK_PAGE_APP_ID", "FACEBOOK_PAGE_APP_SECRET",
                                 "FACEBOOK_PAGE_OAUTH_REDIRECT_URI"})
            ::unsetenv(name);
        GraphFixture::TearDown();
    }

    // Writes past the connector, straight into the backend, so a test can plant any expiry, even
    // one the connector would not produce itself.
    void store(const FacebookTokenSet& tokens) {
        backend_->put(kUpkeepUserService, "oauth_tokens", json::to_text(tokens));
    }
    // Gives nothing both when the entry is absent and when its text cannot be read as a token set.
    // An empty result therefore does not prove a deletion; a test of that has to ask the backend.
    std::optional<FacebookTokenSet> stored() const {
        auto text = backend_->get(kUpkeepUserService, "oauth_tokens");
        if (!text)
            return std::nullopt;
        auto read = json::from_text<FacebookTokenSet>(*text);
        return read ? std::optional(*read) : std::nullopt;
    }
    // This is the fixture's clock, not the system's. Expiries built from it only mean something to
    // calls that are handed clock_.
    std::int64_t now() const { return clock_.unix_seconds(); }
};

TEST_F(TokenUpkeepTest, TheExchangedExpiryFollowsTheAnswerAndSaturates) {
    struct Case {
        std::optional<std::int64_t> expires_in;
        std::int64_t clock;
        std::int64_t expected;
    };
    // The rule is the clock plus the lifetime minus a 60-second margin, and a missing lifetime
    // counts as 3600, hence 3540. With kMax at 1,000 the sum stops at kMax before the margin comes
    // off, giving kMax - 60. With kMin at 0 the margin cannot lower it further, so it stays kMin.
    // In the last row the clock becomes 0, and 0 + 100 - 60 is 40.
    const Case cases[] = {
        {std::nullopt, 1'000, 1'000 + 3540},
        {5'000, 1'000, 1'000 + 5'000 - 60},
        {0, 1'000, 1'000 - 60},
        {-100, 1'000, 1'000 - 160},
        {kMax, 1'000, kMax - 60},
        {kMin, 0, kMin},
        {100, -50, 40},  // a clock before 1970 counts as 0
    };
    for (const auto& c : cases) {
        clock_.set_unix_seconds(c.clock);
        // The -1 only labels a missing lifetime in the failure text; it is not passed to the
        // function.
        EXPECT_EQ(oauth::exchanged_expiry(c.expires_in, clock_), c.expected)
            << c.expires_in.value_or(-1) << " at " << c.clock;
    }
}

TEST_F(TokenUpkeepTest, ExtendTokenNeedsTheAppSecretBeforeAnyRequest) {
    // The settings are handed over without a secret while the environment still holds one. The
    // failure shows that extend_token uses the settings it is given and does not fill the gap from
    // the environment.
    const config::FacebookPageAppConfig settings{.app_id = "app-1"};
    auto extended = oauth::extend_token(settings, "user", "s", server_.client_factory(), clock_);
    ASSERT_FALSE(extended);
    EXPECT_EQ(extended.error().kind, FacebookErrorKind::ConfigMissing);
    EXPECT_EQ(extended.error().message, oauth::kSecretMissing);
    // A zero count proves the check comes before the network, not that a request was sent and
    // failed.
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TokenUpkeepTest, AStoredTokenIsUsedUnchangedUntilThreeDaysBeforeItsExpiry) {
    server_.on("GET", kExchangePath, {.body = R"({"access_token":"new","expires_in":7200})"});
    // Three days are 259,200 seconds, so this token is one second outside the renewal window. The
    // exchange answer is already in place, so a renewal made too early would show as "new" and as
    // a counted request.
    store({"old", now() + 259'201, "scope-1"});
    auto token = ensure_valid_access_token(server_.client_factory(), clock_);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, "old");
    EXPECT_EQ(server_.request_count(), 0u);

    // Exactly 259,200 seconds left already counts as inside the window, so the boundary itself
    // renews.
    store({"old", now() + 259'200, "scope-1"});
    token = ensure_valid_access_token(server_.client_factory(), clock_);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, "new");
    // The renewed set replaces the old one with the 60-second margin applied: 7200 becomes 7140
    // seconds from now. The exchange answer names no scope, so the stored scope is carried over.
    EXPECT_EQ(stored(), (FacebookTokenSet{"new", now() + 7200 - 60, "scope-1"}));
    const auto sent = server_.requests_to(kExchangePath).at(0);
    // Compared as one string, so the order of the pairs is pinned as well, and the token being
    // exchanged is the old one.
    EXPECT_EQ(sent.query(),
              "grant_type=fb_exchange_token&client_id=app-1&client_secret=app-secret-1"
              "&fb_exchange_token=old");

    // An expiry far in the past never wraps into "far away".
    store({"old", kMin, "scope-1"});
    // Subtracting the clock from kMin would overflow and could come out as a huge remaining time,
    // making a long-expired token look fresh. kMax checks the opposite end, which must stay
    // usable.
    EXPECT_FALSE(usable_unchanged(kMin, clock_));
    EXPECT_TRUE(usable_unchanged(kMax, clock_));
}

TEST_F(TokenUpkeepTest, WithoutAUsableSecretTheCloudFailureAsksForAReconnect) {
    // The part in brackets is the cloud's reason for a device with no session. The whole sentence
    // is pinned because the caller receives it as the error message.
    const std::string reconnect =
        "Reconnect required: the Brindlecove cloud could not refresh your facebook session (you "
        "are not signed in to Brindlecove on this device). Reconnect facebook to continue.";
    for (bool invalid_settings : {false, true}) {
        if (invalid_settings) {
            ::setenv("FACEBOOK_PAGE_OAUTH_REDIRECT_URI", "not a uri", 1);
        } else {
            ::unsetenv("FACEBOOK_PAGE_APP_SECRET");
        }
        // The set is kept in a variable so the check after the failed refresh can compare token,
        // expiry and scope together.
        const FacebookTokenSet tokens{"old", 10, "s"};
        store(tokens);
        auto result = force_refresh(server_.client_factory(), clock_);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, FacebookErrorKind::AuthorizationRequired);
        EXPECT_EQ(result.error().message, reconnect);
        // A cloud that cannot renew is not a refusal by Facebook, so the stored token has to
        // survive unchanged.
        EXPECT_EQ(stored(), tokens);
    }
    // Checked after the loop, so it covers both passes: neither reached the exchange.
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TokenUpkeepTest, ForceRefreshOfAPageOnlySessionSendsNothing) {
    // With nothing stored there is no session at all, and the result is the plain not-connected
    // error.
    auto none = force_refresh(server_.client_factory(), clock_);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), not_connected());

    // A Page token alone makes a connected session. There is no user token to renew, so the forced
    // refresh succeeds as a no-op instead of reporting a missing sign-in.
    backend_->put(kUpkeepPageService, "page_token", R"({"page_id":"P","access_token":"page-tok"})");
    EXPECT_TRUE(force_refresh(server_.client_factory(), clock_));
    EXPECT_EQ(server_.request_count(), 0u);
}

// Needs neither store nor server, so it uses no fixture. The comparison is with the joined string,
// so reordering the permissions fails it just as dropping one does.
TEST(FacebookScope, IsTheSixPermissionsInOrder) {
    EXPECT_EQ(requested_scope(),
              "public_profile,business_management,pages_show_list,pages_read_engagement,"
              "pages_read_user_content,pages_manage_posts");
}

// Facebook refuses the token (code 190) while the user disconnects and signs in again: the
// renewal that started before the disconnect deletes nothing, and the new sign-in stays.
TEST_F(TokenUpkeepTest, ARefusedRenewalOvertakenByADisconnectDeletesNoNewSignIn) {
    const FacebookTokenSet signed_in_again{"new-user-tok", now() + 60 * 86400, "s"};
    store({"user-tok", 10, "s"});
    // The handler runs while force_refresh waits for this answer, which places the disconnect and
    // the new sign-in between the renewal's read of "user-tok" and its handling of the refusal.
    // Deleting whatever is stored at that point would remove a token Facebook never refused.
    server_.on("GET", kExchangePath, [&](const testing::RecordedRequest&) {
        EXPECT_TRUE(disconnect(dir()));
        store(signed_in_again);
        return CannedResponse{.status = 400,
                              .body = R"({"error":{"message":"expired","code":190}})"};
    });
    auto refused = force_refresh(server_.client_factory(), clock_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), not_connected());
    // One request means the overtaken renewal does not start again with the new sign-in's token.
    EXPECT_EQ(server_.requests_to(kExchangePath).size(), 1u);
    EXPECT_EQ(stored(), signed_in_again);
}

// Renewal calls force_refresh, which meets the token exchange; Sync calls sync_full_details, which
// meets the permissions read.
enum class Road { Renewal, Sync };

// One failure on one road: what the server answers, the error kind the caller must see, and
// whether the user token is gone afterwards.
struct RefusalCase {
    // Also becomes the suffix of the generated test's name, so it must be unique in the table and
    // free of spaces and punctuation.
    std::string name;
    Road road;
    std::optional<CannedResponse> answer;  // none: the client does not trust the server (TLS)
    FacebookErrorKind kind;
    bool forgotten;

    // GoogleTest finds this by argument-dependent lookup. Without it a failing case would be
    // printed as the raw bytes of the struct.
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

// The base is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class FacebookReconnectTest : public TokenUpkeepTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FacebookReconnectTest, OnlyARefusalForgetsTheStoredToken) {
    const RefusalCase& c = GetParam();
    // The sync road holds a token far from its expiry (by the system clock the sync reads).
    const std::int64_t system_now = std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
    // Thirty days are well outside the three-day window, so the sync has no reason to renew first
    // and goes on to the permissions read with this token.
    const FacebookTokenSet tokens{"user-tok", c.road == Road::Sync ? system_now + 30 * 86400 : 10,
                                  "s"};
    store(tokens);
    server_.on("GET", c.road == Road::Sync ? "/v21.0/me/permissions" : kExchangePath,
               c.answer.value_or(CannedResponse{}));
    // The production client does not trust the loopback server's certificate. Routing it there
    // makes the handshake fail before any HTTP answer, so the default response registered above
    // plays no part in that case.
    auto http = c.answer ? server_.client_factory()
                         : support::http::ClientFactory::production().route_all_to("127.0.0.1",
                                                                                   server_.port());
    // Must stay below the delay of kTimeOut: 300 ms against 2 s makes the client give up first. A
    // longer limit would let the "{}" body arrive and change what the case tests.
    http.default_timeout(300ms);

    // Brings the errors of both roads into one place for the shared checks. It stays empty if the
    // call succeeds, and the assertion below then stops the test.
    std::optional<types::FacebookError> failure;
    if (c.road == Road::Sync) {
        if (auto synced = sync_full_details(dir(), http); !synced)
            failure = synced.error();
    } else if (auto renewed = force_refresh(http, clock_); !renewed) {
        failure = renewed.error();
    }
    ASSERT_TRUE(failure);
    const types::FacebookError& error = *failure;
    EXPECT_EQ(error.kind, c.kind) << error.message;
    // The exchange carries the token and the app secret in its query, so an error text that quoted
    // the request URL would expose both.
    EXPECT_EQ(error.message.find("user-tok"), std::string::npos);
    EXPECT_EQ(error.message.find("app-secret-1"), std::string::npos);
    if (c.forgotten) {
        // Asks the backend itself, because stored() would also come back empty for an entry that
        // is present but unreadable.
        EXPECT_FALSE(backend_->get(kUpkeepUserService, "oauth_tokens").has_value());
    } else {
        EXPECT_EQ(stored(), tokens);
    }
}

const CannedResponse kTimeOut{.body = "{}", .delay = 2s};
// Leading blanks are legal JSON whitespace, so the full body would parse as an empty object. The
// failure therefore comes from the cut transfer, not from the content.
const CannedResponse kCutBody{.body = std::string(4096, ' ') + "{}", .cut_body = true};
// Here the transfer is complete and the JSON text itself stops after the colon, so it is the
// parser that fails.
const CannedResponse kBrokenBody{.body = R"({"access_token":)"};
constexpr const char* kCode190 = R"({"error":{"message":"expired","code":190}})";

// The roads judge refusals differently. A bare 401 or 403 is enough on the sync road, while the
// renewal looks for code 190 in the body: a 401 with the body "no" is a network error and keeps
// the token, and a 400 with code 190 forgets it.
INSTANTIATE_TEST_SUITE_P(
    BothRoads, FacebookReconnectTest,
    ::testing::Values(
        RefusalCase{"SyncTimeOut", Road::Sync, kTimeOut, FacebookErrorKind::Network, false},
        RefusalCase{"Sync500", Road::Sync, CannedResponse{.status = 500},
                    FacebookErrorKind::Network, false},
        RefusalCase{"Sync503", Road::Sync, CannedResponse{.status = 503},
                    FacebookErrorKind::Network, false},
        RefusalCase{"Sync429", Road::Sync, CannedResponse{.status = 429},
                    FacebookErrorKind::RateLimited, false},
        RefusalCase{"SyncCutBody", Road::Sync, kCutBody, FacebookErrorKind::Network, false},
        RefusalCase{"SyncBrokenBody", Road::Sync, kBrokenBody, FacebookErrorKind::Network, false},
        RefusalCase{"SyncTls", Road::Sync, std::nullopt, FacebookErrorKind::Network, false},
        RefusalCase{"Sync401", Road::Sync, CannedResponse{.status = 401},
                    FacebookErrorKind::AuthorizationRequired, true},
        RefusalCase{"Sync403", Road::Sync, CannedResponse{.status = 403},
                    FacebookErrorKind::AuthorizationRequired, true},

        RefusalCase{"RenewalTimeOut", Road::Renewal, kTimeOut, FacebookErrorKind::Network, false},
        RefusalCase{"RenewalStatus500", Road::Renewal, CannedResponse{.status = 500},
                    FacebookErrorKind::Network, false},
        RefusalCase{"RenewalStatus503", Road::Renewal, CannedResponse{.status = 503},
                    FacebookErrorKind::Network, false},
        RefusalCase{"RenewalStatus429", Road::Renewal, CannedResponse{.status = 429},
                    FacebookErrorKind::RateLimited, false},
        RefusalCase{"RenewalStatus401NotJson", Road::Renewal,
                    CannedResponse{.status = 401, .body = "no"}, FacebookErrorKind::Network, false},
        RefusalCase{"RenewalCutBody", Road::Renewal, kCutBody, FacebookErrorKind::Network, false},
        RefusalCase{"RenewalBrokenBody", Road::Renewal, kBrokenBody, FacebookErrorKind::Network,
                    false},
        RefusalCase{"RenewalTls", Road::Renewal, std::nullopt, FacebookErrorKind::Network, false},
        RefusalCase{"RenewalCode190", Road::Renewal,
                    CannedResponse{.status = 400, .body = kCode190},
                    FacebookErrorKind::AuthorizationRequired, true},
        RefusalCase{"RenewalStatus403Code190", Road::Renewal,
                    CannedResponse{.status = 403, .body = kCode190},
                    FacebookErrorKind::AuthorizationRequired, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brindlecove::connectors::facebook::flow
