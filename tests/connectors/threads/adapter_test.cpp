// The Threads adapter behind the connector interface: its manifest, its health from local state
// only, the sync report with the insights notice as its one warning, the restore without a
// sign-in, the sign-in slot, and the error mapping.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/framework/oauth_coordinator.hpp"
#include "connectors/threads/adapter.hpp"
#include "connectors/threads/flow.hpp"
#include "connectors/threads/registration.hpp"
#include "threads_fixture.hpp"

namespace brindlecove::connectors::threads::adapter {
namespace {

namespace error = connectors::framework::error;
namespace health = connectors::framework::health;
using connectors::framework::sync::SyncState;
using types::ThreadsErrorKind;

// Runs the Threads adapter against the fixture's server, its token store and a cache file in its
// directory. Each fixture test first sets up environment variables, stored tokens or server
// routes, then calls a newly built adapter and checks the answer and what was left in the store.
// Two clocks are in play: health cases count from this fixed time, while tests that sync store
// token expiries relative to flow::now_unix(). The error mapping is checked last, without the
// fixture.
constexpr std::int64_t kNow = 1'700'000'000;

class ThreadsAdapterTest : public ThreadsFixture {
  protected:
    // Builds a new adapter at each call, so nothing one adapter object holds in memory can reach
    // the next. Only the directory, the token store, the environment and the coordinator link two
    // calls within a test.
    std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> adapter() {
        return build(
            {dir(), coordinator_,
             std::make_shared<const support::http::ClientFactory>(server_.client_factory())},
            clock_);
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before an adapter reads it. Opening it truncates, so a second call replaces the first cache.
    void write_cache(std::int64_t cached_at) {
        std::ofstream(dir() / "threads_cache.json")
            << R"({"details":{"profile":{"threadsUserId":"1","username":"u"},"recentThreads":[],)"
            << R"("cachedAtUnix":)" << cached_at << "}}";
    }

    // Shared with the adapters built here, so a test can occupy the sign-in slot itself.
    // GoogleTest makes a new fixture object per test, so a held slot does not carry over.
    std::shared_ptr<connectors::framework::oauth_coordinator::OAuthCoordinator> coordinator_ =
        std::make_shared<connectors::framework::oauth_coordinator::OAuthCoordinator>();
};

// ordered_json keeps insertion order, so this comparison pins the order of the fields as well as
// their values.
TEST_F(ThreadsAdapterTest, CarriesTheThreadsManifest) {
    EXPECT_EQ(
        nlohmann::ordered_json(adapter()->manifest()).dump(),
        R"({"id":"threads","displayName":"Threads","description":"Profile and recent threads.",)"
        R"("iconId":"threads","connectorVersion":1,"implementationVersion":"v2_native",)"
        R"("enabled":true,"oauthType":"authorization_code_confidential","requestedScopes":[],)"
        R"("callback":{"scheme":"http","port":53684,"path":"/callback"},)"
        R"("capabilities":{"readOnly":true,"write":false,"analytics":false,)"
        R"("pagination":false,"refreshToken":true},"productionReadiness":"production",)"
        R"("requiredConfigKeys":["THREADS_APP_ID"],"apiQuotaNotes":null,)"
        R"("privacyClassification":"third_party_data"})");
}

TEST_F(ThreadsAdapterTest, HealthComesFromTheSettingsTheStoredSetAndTheCache) {
    const struct {
        const char* name;
        bool secret;
        std::optional<std::int64_t> left;  // none: nothing stored
        std::optional<std::int64_t> cache_age;
        SyncState state;
        health::TokenExpiryState token;
        health::CacheState cache;
    } cases[] = {
        {"NoSecret", false, 3600, 10, SyncState::NotConfigured, health::TokenExpiryState::NoToken,
         health::CacheState::Fresh},
        {"NothingStored", true, std::nullopt, std::nullopt, SyncState::Disconnected,
         health::TokenExpiryState::NoToken, health::CacheState::Empty},
        {"ExpiringSoon", true, 300, 86'399, SyncState::Connected,
         health::TokenExpiryState::ExpiringSoon, health::CacheState::Fresh},
        {"Valid", true, 301, 86'400, SyncState::Connected, health::TokenExpiryState::Valid,
         health::CacheState::Stale},
        {"Expired", true, 0, std::nullopt, SyncState::ReauthenticationRequired,
         health::TokenExpiryState::Expired, health::CacheState::Empty},
    };
    // The rows share one store, directory and environment, so each starts by removing what the row
    // before it left.
    for (const auto& c : cases) {
        (void)backend_->clear({kService, kAccount});
        std::filesystem::remove(dir() / "threads_cache.json");
        if (c.secret)
            ::setenv("THREADS_APP_SECRET", "s", 1);
        else
            ::unsetenv("THREADS_APP_SECRET");
        // Tests for presence, not value: the Expired row's 0 still stores a set, one that expires
        // exactly at kNow.
        if (c.left)
            store_tokens("tok", kNow + *c.left);
        if (c.cache_age)
            write_cache(kNow - *c.cache_age);
        const auto h = adapter()->health();
        EXPECT_EQ(h.connector_id, "threads") << c.name;
        EXPECT_EQ(h.connection_state, c.state) << c.name;
        EXPECT_EQ(h.token_expiry_state, c.token) << c.name;
        EXPECT_EQ(h.config_present, c.secret) << c.name;
        EXPECT_EQ(h.cache_state, c.cache) << c.name;
        // Both sync times come from the cache's own stamp: an age of 10 gives 1'699'999'990, and
        // without a cache both are empty.
        const auto written = c.cache_age ? std::optional(kNow - *c.cache_age) : std::nullopt;
        EXPECT_EQ(h.last_successful_sync_unix, written) << c.name;
        EXPECT_EQ(h.last_attempted_sync_unix, written) << c.name;
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

// The settings at fault, in the words the sign-in answers: the app secret, which the manifest
// does not list, once the app id is set; nothing once both are.
TEST_F(ThreadsAdapterTest, SaysWhichSettingItMisses) {
    ::unsetenv("THREADS_APP_SECRET");
    EXPECT_EQ(adapter()->settings_problem(), std::string(types::messages::kAppSecretMissing));
    EXPECT_EQ(adapter()->missing_settings(), std::vector<std::string>{"THREADS_APP_SECRET"});
    // A fresh setup names both at once, where the sign-in's words name the first.
    const std::optional<std::string> app_id =
        ::getenv("THREADS_APP_ID") ? std::optional<std::string>(::getenv("THREADS_APP_ID"))
                                   : std::nullopt;
    ::unsetenv("THREADS_APP_ID");
    EXPECT_EQ(adapter()->missing_settings(),
              (std::vector<std::string>{"THREADS_APP_ID", "THREADS_APP_SECRET"}));
    // The environment belongs to the whole process, so the app id is put back for later tests. The
    // failed EXPECT above would not end the test, so this line is still reached.
    if (app_id)
        ::setenv("THREADS_APP_ID", app_id->c_str(), 1);
    ::setenv("THREADS_APP_SECRET", "s", 1);
    // Holds only if the app id was set when the test began, since otherwise it stays unset here.
    EXPECT_EQ(adapter()->settings_problem(), std::nullopt);
    EXPECT_EQ(adapter()->missing_settings(), std::vector<std::string>{});
    ::unsetenv("THREADS_APP_SECRET");
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ThreadsAdapterTest, ASyncIsPartialWithTheInsightsNoticeAsItsOneWarning) {
    nlohmann::json data = nlohmann::json::array();
    // The items carry no text field, so the sync must accept threads without one.
    for (int i = 0; i < 25; ++i)
        data.push_back({{"id", std::to_string(i)},
                        {"media_type", "TEXT_POST"},
                        {"permalink", "p"},
                        {"timestamp", "t"}});
    server_.on("GET", "/v1.0/me", {.body = kProfileBody});
    server_.on("GET", "/v1.0/me/threads", {.body = nlohmann::json{{"data", data}}.dump()});
    // The flows read the system clock; the adapter's own times come from the test's.
    store_tokens("tok", flow::now_unix() + 10 * 86'400);
    auto result = adapter()->sync();
    ASSERT_TRUE(result) << result.error().message;
    // Start and completion are equal because the test's clock stands still. The notice is spliced
    // in unescaped, so it must contain no character that JSON escapes.
    EXPECT_EQ(
        nlohmann::ordered_json(*result).dump(),
        R"({"connectorId":"threads","startedAtUnix":1700000000,"completedAtUnix":1700000000,)"
        R"("success":true,"partial":true,"countsByType":{"recent_threads":25},"warnings":[")" +
            std::string(types::kInsightsNotice) +
            R"("],"safeErrorCode":null,"lastSuccessfulSyncUnix":1700000000,)"
            R"("suggestedNextRetryUnix":null,"rateLimit":null})");

    // This is a second adapter, so the label cannot come from the memory of the one that synced.
    auto restored = adapter()->try_restore();
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->connected);
    EXPECT_EQ(restored->label, "maker");
}

TEST_F(ThreadsAdapterTest, ARefusedRenewalIsTokenExpiredAndForgetsTheSet) {
    // With 100 seconds left the sync tries a renewal first; the ten days of the test above needed
    // no such route.
    store_tokens("tok", flow::now_unix() + 100);
    server_.on("GET", "/refresh_access_token",
               {.status = 400, .body = R"({"error":{"message":"x","code":190}})"});
    auto result = adapter()->sync();
    ASSERT_FALSE(result);
    // The server's own message, "x", does not reach the caller; a fixed sentence takes its place.
    EXPECT_EQ(result.error(),
              (error::ConnectorError{error::ConnectorErrorKind::TokenExpired,
                                     "Your Threads authorization has expired or was revoked. "
                                     "Please reconnect."}));
    EXPECT_FALSE(stored_tokens());

    // Having no stored set is a successful restore that reports not connected, not an error.
    auto restored = adapter()->try_restore();
    ASSERT_TRUE(restored);
    EXPECT_FALSE(restored->connected);
    EXPECT_FALSE(restored->label);
}

TEST_F(ThreadsAdapterTest, ConnectWaitsForNoOtherSignIn) {
    // Kept in scope until the end of the test, so the slot is still taken when connect() asks the
    // same coordinator for it.
    auto held = coordinator_->try_begin("threads");
    ASSERT_TRUE(held);
    auto connected = adapter()->connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(),
              (error::ConnectorError{error::ConnectorErrorKind::Internal,
                                     "a threads authorization flow is already in progress; finish "
                                     "or cancel it before starting another"}));
}

TEST(ThreadsAdapterErrors, MapEveryKindAndKeepTheMessage) {
    // A kind added to the enum is not picked up by itself; it needs its own row here.
    const struct {
        ThreadsErrorKind from;
        error::ConnectorErrorKind to;
    } cases[] = {
        {ThreadsErrorKind::NotConnected, error::ConnectorErrorKind::NotConnected},
        {ThreadsErrorKind::AuthorizationRequired, error::ConnectorErrorKind::TokenExpired},
        {ThreadsErrorKind::ConfigMissing, error::ConnectorErrorKind::NotConfigured},
        {ThreadsErrorKind::Cancelled, error::ConnectorErrorKind::AuthenticationCancelled},
        {ThreadsErrorKind::Network, error::ConnectorErrorKind::ApiUnavailable},
        {ThreadsErrorKind::RateLimited, error::ConnectorErrorKind::RateLimited},
        {ThreadsErrorKind::Other, error::ConnectorErrorKind::Internal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_connector_error({c.from, "text"}), (error::ConnectorError{c.to, "text"}));
}

}  // namespace
}  // namespace brindlecove::connectors::threads::adapter
