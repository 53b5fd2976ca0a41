// The stored token is handed out unchanged until three days before its expiry, then traded at
// Meta's token endpoint with the app secret; a refusal (code 190) deletes it. A late answer
// writes only over the set it was asked with: a sign-in stored meanwhile stays.

#include <string>

#include "connectors/facebook_personal/flow.hpp"
#include "connectors/facebook_personal/oauth.hpp"
#include "fixture.hpp"
#include "testing/fake_server.hpp"

namespace brindlecove::connectors::facebook_personal::flow {
namespace {

using brindlecove::testing::CannedResponse;
using brindlecove::testing::RecordedRequest;
using testing::kExchange;
using testing::kNow;
using testing::kWindow;
using types::FacebookPersonalErrorKind;

// Covers the life of a stored token set: handing it out, renewing it at the exchange endpoint, and
// deleting it once refused. A call goes from flow through http_ to the fake server_, whose canned
// answers or handlers stand for Graph, and the outcome is read back from the token store. Time
// comes from clock_, so expiry sums are exact against kNow. Handlers that store a new set before
// they answer reproduce a sign-in landing while a request is under way.
class FacebookPersonalUpkeepTest : public testing::FacebookPersonalTest {};

TEST_F(FacebookPersonalUpkeepTest, OutsideTheWindowTheStoredTokenIsUsedWithoutSettings) {
    ::unsetenv("FACEBOOK_PERSONAL_APP_ID");
    // One second outside the window: the token is returned with no request sent, and the unset app
    // id is not noticed.
    store_tokens(kNow + kWindow + 1);
    EXPECT_EQ(ensure_valid_access_token(http_, clock_), "tok");
    EXPECT_EQ(server_.request_count(), 0u);

    // Exactly kWindow before expiry already counts as due. The renewal then needs the app id and
    // fails with ConfigMissing, but the stored set survives.
    store_tokens(kNow + kWindow);
    auto due = ensure_valid_access_token(http_, clock_);
    ASSERT_FALSE(due);
    EXPECT_EQ(due.error().kind, FacebookPersonalErrorKind::ConfigMissing);
    EXPECT_TRUE(stored_tokens());
}

TEST_F(FacebookPersonalUpkeepTest, InsideTheWindowOneExchangeRenewsAndKeepsTheScope) {
    store_tokens(kNow + kWindow);
    // The stored expiry is the current time plus expires_in less a 60 second margin, here kNow +
    // 4940. The answer names no scope, so the old set's "s" is carried over.
    server_.on("GET", kExchange, {.body = R"({"access_token":"new","expires_in":5000})"});
    EXPECT_EQ(ensure_valid_access_token(http_, clock_), "new");
    const auto sent = server_.requests_to(kExchange);
    ASSERT_EQ(sent.size(), 1u);
    // The whole query is compared, so the order of the pairs counts as well as their values.
    EXPECT_EQ(sent[0].query(),
              "grant_type=fb_exchange_token&client_id=app-1&client_secret=app-secret-1&"
              "fb_exchange_token=tok");
    EXPECT_FALSE(sent[0].header("Authorization"));
    EXPECT_EQ(stored_tokens(),
              (nlohmann::json{
                  {"access_token", "new"}, {"expires_at", kNow + 5000 - 60}, {"scope", "s"}}));

    // With no expires_in a lifetime of 3600 seconds is assumed: 3600 - 60 = 3540.
    server_.on("GET", kExchange, {.body = R"({"access_token":"newer"})"});
    ASSERT_TRUE(force_refresh(http_, clock_));
    EXPECT_EQ((*stored_tokens())["expires_at"], kNow + 3540);
}

TEST_F(FacebookPersonalUpkeepTest, OnlyCode190DeletesTheStoredSet) {
    struct Case {
        CannedResponse answer;
        FacebookPersonalErrorKind kind;
        std::string message;
        bool deleted;
    };
    // Used under two statuses: with 400 it deletes the set, with 429 the status decides first, so
    // the same body is only a rate limit and the set is kept. That case also shows the blanks
    // around 120 being trimmed from Retry-After.
    const std::string code190 = R"({"error":{"message":"bad","code":190}})";
    const Case cases[] = {
        {{.status = 400, .body = code190},
         FacebookPersonalErrorKind::AuthorizationRequired,
         "Your Facebook authorization has expired or was revoked. Please reconnect.",
         true},
        {{.status = 429, .headers = {{"Retry-After", " 120 "}}, .body = code190},
         FacebookPersonalErrorKind::RateLimited,
         "Rate limited by the provider. Retry after 120 seconds.",
         false},
        {{.status = 403, .body = R"({"error":{"message":"nope","code":200}})"},
         FacebookPersonalErrorKind::Network,
         "Meta Graph API request failed (403 Forbidden): nope",
         false},
        {{.status = 500, .body = "oops"},
         FacebookPersonalErrorKind::Network,
         "Meta Graph API request failed with status 500 Internal Server Error",
         false},
        {{.body = R"({"access_token":"t","expires_in":"60"})"},
         FacebookPersonalErrorKind::Network,
         "failed to parse Meta's token response: ",
         false},
    };
    for (const Case& c : cases) {
        // Stored anew in each round, because a code 190 round leaves nothing behind for the next.
        store_tokens(kNow);
        server_.on("GET", kExchange, c.answer);
        auto renewed = force_refresh(http_, clock_);
        ASSERT_FALSE(renewed) << c.message;
        EXPECT_EQ(renewed.error().kind, c.kind) << c.message;
        // Only the beginning is compared, since the parse failure adds its own detail after the
        // colon.
        EXPECT_TRUE(renewed.error().message.starts_with(c.message)) << renewed.error().message;
        EXPECT_EQ(!stored_tokens(), c.deleted) << c.message;
        // No text of the exchange carries its query.
        EXPECT_EQ(renewed.error().message.find("app-secret-1"), std::string::npos);
    }
}

// A refusal that comes back after the user signed in again (the new set stored while Graph
// held its answer) deletes nothing; the same refusal without a sign-in meanwhile deletes the
// refused set. Both answer the refusal.
TEST_F(FacebookPersonalUpkeepTest, ALateRefusalDeletesOnlyTheSetItRefused) {
    // A refusal can come from the exchange endpoint during a renewal or from the profile endpoint
    // during a read; both must apply the same rule.
    enum class Road { Renewal, Read };
    struct Case {
        const char* name;
        Road road;
        bool signed_in_meanwhile;
    };
    const Case cases[] = {{"renewal", Road::Renewal, false},
                          {"renewal overtaken by a sign-in", Road::Renewal, true},
                          {"read", Road::Read, false},
                          {"read overtaken by a sign-in", Road::Read, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The renewal starts from a set that is due now. The read starts from one with 30 days
        // left, outside the three-day window, so it goes to the profile endpoint without an
        // exchange first.
        store_tokens(c.road == Road::Renewal ? kNow : kNow + 30 * 86400, "stale");
        serve_user();
        const CannedResponse refusal =
            c.road == Road::Renewal
                ? CannedResponse{.status = 400, .body = R"({"error":{"message":"x","code":190}})"}
                : CannedResponse{.status = 401};
        // Runs while the client waits for its answer. It holds c and refusal by reference, so it
        // may be called only within this round.
        server_.on("GET", c.road == Road::Renewal ? kExchange : testing::kMe,
                   [&](const RecordedRequest&) {
                       // Stored before the refusal is returned, so by the time flow handles the
                       // refusal the store holds a different set from the one it sent.
                       if (c.signed_in_meanwhile)
                           store_tokens(kNow + 60 * 86400, "signed-in");
                       return refusal;
                   });
        // Starts out as success. If the read unexpectedly succeeds, nothing is assigned and the
        // ASSERT_FALSE below catches it. Only the error is moved over, as the read's value has
        // another type.
        Result<void> refused;
        if (c.road == Road::Renewal) {
            refused = force_refresh(http_, clock_);
        } else if (auto read = fetch_full_details_with_valid_token(dir_.path(), http_, clock_);
                   !read) {
            refused = std::unexpected(std::move(read.error()));
        }
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, FacebookPersonalErrorKind::AuthorizationRequired);
        const auto stored = stored_tokens();
        // Something is left only if the sign-in happened; otherwise the refused set was the stored
        // one and is gone.
        EXPECT_EQ(stored.has_value(), c.signed_in_meanwhile);
        if (stored) {
            EXPECT_EQ((*stored)["access_token"], "signed-in");
        }
    }
}

// A renewal answered after the user signed in again stores nothing: the sync goes on with the
// renewed set it asked for, and the sign-in's set stays for the next call.
TEST_F(FacebookPersonalUpkeepTest, ARenewalOvertakenByASignInKeepsTheSignInsSet) {
    // Already due, so the fetch has to renew before it may read the profile.
    store_tokens(kNow, "stale");
    serve_user();
    // The exchange itself succeeds; what stops the renewed set from being kept is only that the
    // store changed before the answer arrived.
    server_.on("GET", kExchange, [&](const RecordedRequest&) {
        store_tokens(kNow + 60 * 86400, "signed-in");
        return CannedResponse{.body = R"({"access_token":"renewed","expires_in":5000000})"};
    });
    // The renewal says that the set it renewed was replaced, and nothing is read with it.
    const auto synced = fetch_full_details_with_valid_token(dir_.path(), http_, clock_);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error(),
              types::other("The Facebook profile sign-in was replaced or removed while its "
                           "session was being refreshed; the refreshed session was not kept. Try "
                           "again."));
    // The fetch stopped at the renewal, so the profile endpoint was not asked.
    EXPECT_TRUE(server_.requests_to(testing::kMe).empty());
    EXPECT_EQ((*stored_tokens())["access_token"], "signed-in");

    // The sign-in's set has 60 days left, so it is handed out as it stands and the exchange count
    // stays at one. value_or turns an error into a plain mismatch.
    EXPECT_EQ(ensure_valid_access_token(http_, clock_).value_or(""), "signed-in");
    EXPECT_EQ(server_.requests_to(kExchange).size(), 1u);
}

TEST_F(FacebookPersonalUpkeepTest, NothingStoredIsNotConnectedWithoutReadingSettings) {
    ::unsetenv("FACEBOOK_PERSONAL_APP_SECRET");
    // The secret is unset, yet the error is not_connected and not ConfigMissing: the store is
    // looked at before the settings.
    auto refreshed = force_refresh(http_, clock_);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), types::not_connected());
    auto token = ensure_valid_access_token(http_, clock_);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), types::not_connected());
    EXPECT_EQ(token.error().message, "No Facebook profile session is stored.");
    EXPECT_EQ(requested_scope(), "public_profile,user_posts,user_photos,user_videos");
}

TEST_F(FacebookPersonalUpkeepTest, TheCodeExchangeSendsItsPairsInOrder) {
    // A null expires_in is treated like an absent one and gives kNow + 3540.
    server_.on("GET", kExchange, {.body = R"({"access_token":"t","expires_in":null})"});
    const oauth::Pair pairs[4] = {{"client_id", "app-1"},
                                  {"redirect_uri", "https://localhost:53685/callback"},
                                  {"code", "c"},
                                  {"code_verifier", "v"}};
    // The scope is the caller's, as the answer carries none. The pairs are sent in the given order
    // with nothing added, and reserved characters in a value are percent-encoded, so :// becomes
    // %3A%2F%2F.
    auto set = oauth::request_token(pairs, "sc", http_, clock_);
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (types::FacebookPersonalTokenSet{"t", kNow + 3540, "sc"}));
    EXPECT_EQ(server_.requests_to(kExchange).at(0).query(),
              "client_id=app-1&redirect_uri=https%3A%2F%2Flocalhost%3A53685%2Fcallback&code=c&"
              "code_verifier=v");
}

}  // namespace
}  // namespace brindlecove::connectors::facebook_personal::flow
