// The Facebook profile card's sources: its health by the rule every connector's health
// follows (settings, then the stored sign-in, then the cache), so that a cache left without a
// sign-in reads as signed out and not as connected, and its settings report in the framework's
// form, naming the file the program reads.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "connectors/facebook_personal/cache.hpp"
#include "connectors/facebook_personal/commands.hpp"
#include "connectors/facebook_personal/user_store.hpp"
#include "fixture.hpp"

namespace brindlecove::connectors::facebook_personal {
namespace {

using connectors::framework::health::CacheState;
using connectors::framework::health::TokenExpiryState;
using connectors::framework::sync::SyncState;

// Drives the connector's health and settings reports over state each case sets up itself: the
// cache in dir_, the token store and the process environment. A case first brings these to a known
// point, then asks for one report through app_ and compares its fields. The order matters, as the
// cases of one loop share the fixture and would otherwise inherit a token, a cache or a variable.
// Taken once, this time gives all offsets one base; it is the real time because the health call is
// passed no clock.
const std::int64_t kRealNow = static_cast<std::int64_t>(std::time(nullptr));

class FacebookPersonalStatusTest : public testing::FacebookPersonalTest {
  protected:
    // The ASSERT ends only this helper when the save fails; the calling test is marked failed but
    // runs on.
    void write_cache(std::int64_t cached_at) const {
        types::FacebookPersonalCache cache;
        cache.profile = types::FacebookPersonalProfile{
            .user_id = "U1", .name = "Ann", .cached_at_unix = cached_at};
        ASSERT_TRUE(cache::save(dir_.path(), cache));
    }

    // Built after the base class, so dir_ is ready to be read here. The settings test derives its
    // expected .env path from this config_dir.
    app::HeadlessContext app_{{.data_dir = dir_.path(), .config_dir = dir_.path() / "config"}};
};

TEST_F(FacebookPersonalStatusTest, TheStateComesFromTheSettingsAndTheStoredSignIn) {
    // An empty optional means that the item is not stored at all, which differs from one stored
    // with an old time.
    struct Case {
        const char* name;
        bool configured;
        std::optional<std::int64_t> token_expires_at;
        std::optional<std::int64_t> cached_at;
        SyncState state;
        TokenExpiryState token;
        CacheState cache;
    };
    // 3,600 seconds back still counts as fresh, while the 200,000 seconds of the expired case,
    // over two days, count as stale.
    const std::int64_t hour_ago = kRealNow - 3600;
    for (const Case& c : {
             // In the settings-removed case a valid token is stored, yet NoToken is expected:
             // without settings the stored sign-in is not reported. The margins keep a slow run
             // stable: a token one second past its expiry can only get older, and one valid for a
             // day does not run out in mid-test.
             Case{"cache without a sign-in", true, std::nullopt, hour_ago, SyncState::Disconnected,
                  TokenExpiryState::NoToken, CacheState::Fresh},
             Case{"cache, sign-in and settings", true, kRealNow + 86'400, hour_ago,
                  SyncState::Connected, TokenExpiryState::Valid, CacheState::Fresh},
             Case{"sign-in past its expiry", true, kRealNow - 1, kRealNow - 200'000,
                  SyncState::ReauthenticationRequired, TokenExpiryState::Expired,
                  CacheState::Stale},
             Case{"cache and sign-in, settings removed", false, kRealNow + 86'400, hour_ago,
                  SyncState::NotConfigured, TokenExpiryState::NoToken, CacheState::Fresh},
             Case{"nothing at all", true, std::nullopt, std::nullopt, SyncState::Disconnected,
                  TokenExpiryState::NoToken, CacheState::Empty},
         }) {
        SCOPED_TRACE(c.name);
        // Needed in every round, since the round before may have left a token set and a cache
        // behind.
        ASSERT_TRUE(user_store::clear_tokens());
        ASSERT_TRUE(cache::clear(dir_.path()));
        // Both branches are needed: the environment belongs to the process, so an unset in one
        // round would otherwise last into the next.
        if (c.configured)
            ::setenv("FACEBOOK_PERSONAL_APP_ID", "app-1", 1);
        else
            ::unsetenv("FACEBOOK_PERSONAL_APP_ID");
        if (c.token_expires_at)
            store_tokens(*c.token_expires_at);
        // Without this write the cache stays cleared, which is the case that expects Empty.
        if (c.cached_at)
            write_cache(*c.cached_at);

        auto health = commands::facebook_personal_health(app_);
        ASSERT_TRUE(health) << health.error().message;
        EXPECT_EQ(health->connector_id, "facebook_personal");
        EXPECT_EQ(health->connection_state, c.state);
        EXPECT_EQ(health->token_expiry_state, c.token);
        EXPECT_EQ(health->config_present, c.configured);
        EXPECT_EQ(health->cache_state, c.cache);
        // The last sync is the cache's own time whatever the connection state: the signed-out case
        // still reports hour_ago, and the empty one compares nullopt with nullopt.
        EXPECT_EQ(health->last_successful_sync_unix, c.cached_at);
    }
}

TEST_F(FacebookPersonalStatusTest, TheSettingsReportNamesWhatIsMissingAndWhereToSetIt) {
    ::unsetenv("BRINDLECOVE_ENV_PATH");
    // The result has two layers: the outer one says whether the check ran, the inner one holds a
    // problem or, with both settings present, nullopt.
    auto configured = commands::facebook_personal_settings_problem(app_);
    ASSERT_TRUE(configured);
    EXPECT_EQ(*configured, std::nullopt);

    // With BRINDLECOVE_ENV_PATH unset above, the reported file is the one under app_'s config_dir.
    const std::string settings_file = (dir_.path() / "config" / ".env").string();
    struct Case {
        std::vector<const char*> unset;
        const char* starts;
        std::vector<std::string> missing;
    };
    // A fresh setup names the app id and the secret at once, not the secret after a restart.
    for (const Case& c : {Case{{"FACEBOOK_PERSONAL_APP_ID"},
                               "FACEBOOK_PERSONAL_APP_ID is not",
                               {"FACEBOOK_PERSONAL_APP_ID"}},
                          Case{{"FACEBOOK_PERSONAL_APP_SECRET"},
                               "Facebook Personal is not configured in this build: "
                               "FACEBOOK_PERSONAL_APP_SECRET is missing.",
                               {"FACEBOOK_PERSONAL_APP_SECRET"}},
                          Case{{"FACEBOOK_PERSONAL_APP_ID", "FACEBOOK_PERSONAL_APP_SECRET"},
                               "FACEBOOK_PERSONAL_APP_ID is not",
                               {"FACEBOOK_PERSONAL_APP_ID", "FACEBOOK_PERSONAL_APP_SECRET"}}}) {
        SCOPED_TRACE(c.missing.back());
        ::setenv("FACEBOOK_PERSONAL_APP_ID", "app-1", 1);
        ::setenv("FACEBOOK_PERSONAL_APP_SECRET", "app-secret-1", 1);
        // Both variables were just set, so exactly the names listed in the case are missing.
        for (const char* name : c.unset)
            ::unsetenv(name);
        auto report = commands::facebook_personal_settings_problem(app_);
        ASSERT_TRUE(report);
        // Both layers must hold a value before the double dereference below.
        ASSERT_TRUE(report->has_value());
        EXPECT_TRUE((*report)->message.starts_with(c.starts)) << (*report)->message;
        EXPECT_EQ((*report)->file.path, settings_file);
        // Vectors compare by position, so the app id has to be reported ahead of the secret.
        EXPECT_EQ((*report)->missing, c.missing);
    }
}

}  // namespace
}  // namespace brindlecove::connectors::facebook_personal
