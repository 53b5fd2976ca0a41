/*
 * Checks how a connector's health is worked out from three sources: whether settings are present,
 * the token's expiry and the time the cache was written. Each evaluation test feeds a provider's
 * manifest and fixed sources to evaluate() at one fixed time, then compares single fields or the
 * whole JSON text. No stored token or cache file is set up, since the sources are lambdas over
 * given values. The last test covers picking the newest of several write times.
 */
#include "connectors/framework/health.hpp"

#include <gtest/gtest.h>

#include <array>

#include "connectors/framework/token.hpp"
#include "connectors/spotify/registration.hpp"
#include "connectors/tiktok/registration.hpp"
#include "connectors/x/registration.hpp"
#include "connectors/youtube/registration.hpp"

namespace brindlecove::connectors::framework::health {
namespace {

// A fixed present, so the boundary cases can sit one second either side of a limit.
constexpr std::int64_t kNow = 1'700'000'000;

// The lambdas copy the values but keep `token_reads` as a pointer, so the counter must outlive the
// returned sources; null means the reads are not counted.
HealthSources sources(bool settings, std::optional<std::int64_t> expires_at,
                      std::optional<std::int64_t> cache_written_at, int* token_reads = nullptr) {
    return HealthSources{
        .settings_present = [settings] { return settings; },
        .token_state =
            [expires_at, token_reads](std::int64_t now) {
                if (token_reads != nullptr) {
                    ++*token_reads;
                }
                // Goes through the real expiry rule, so the token cases test it together with
                // evaluate().
                return token::expiry_state(expires_at, now);
            },
        .cache_written_at = [cache_written_at] { return cache_written_at; },
    };
}

TEST(HealthRuleTest, TokenBoundaries) {
    struct Case {
        std::optional<std::int64_t> expires_at;
        TokenExpiryState token;
        sync::SyncState connection;
    };
    // A token expiring exactly at kNow is already expired; 300 seconds left is still expiring soon
    // and 301 is valid. The smallest int64 is there because subtracting kNow from it would
    // overflow.
    const Case cases[] = {
        {std::nullopt, TokenExpiryState::NoToken, sync::SyncState::Disconnected},
        {kNow - 1, TokenExpiryState::Expired, sync::SyncState::ReauthenticationRequired},
        {kNow, TokenExpiryState::Expired, sync::SyncState::ReauthenticationRequired},
        {kNow + 1, TokenExpiryState::ExpiringSoon, sync::SyncState::Connected},
        {kNow + 300, TokenExpiryState::ExpiringSoon, sync::SyncState::Connected},
        {kNow + 301, TokenExpiryState::Valid, sync::SyncState::Connected},
        {std::numeric_limits<std::int64_t>::max(), TokenExpiryState::Valid,
         sync::SyncState::Connected},
        {std::numeric_limits<std::int64_t>::min(), TokenExpiryState::Expired,
         sync::SyncState::ReauthenticationRequired},
    };
    for (const Case& c : cases) {
        const ConnectorHealth h = evaluate(brindlecove::connectors::youtube::manifest(),
                                           sources(true, c.expires_at, std::nullopt), kNow);
        // A missing expiry is shown as -1 in a failure message.
        EXPECT_EQ(h.token_expiry_state, c.token) << c.expires_at.value_or(-1);
        EXPECT_EQ(h.connection_state, c.connection) << c.expires_at.value_or(-1);
        EXPECT_TRUE(h.config_present);
    }
}

TEST(HealthRuleTest, CacheBoundaries) {
    struct Case {
        std::optional<std::int64_t> written_at;
        CacheState expected;
    };
    // The limit is an age of 86,400 seconds: 86,399 is fresh, 86,400 is stale. A write time in the
    // future counts as fresh, and the smallest int64 would overflow a plain kNow - written_at.
    const Case cases[] = {
        {std::nullopt, CacheState::Empty},
        {kNow, CacheState::Fresh},
        {kNow - 86'399, CacheState::Fresh},
        {kNow - 86'400, CacheState::Stale},
        {kNow + 5'000, CacheState::Fresh},
        {std::numeric_limits<std::int64_t>::min(), CacheState::Stale},
        {std::numeric_limits<std::int64_t>::max(), CacheState::Fresh},
    };
    // The token has 1000 seconds left, so it is valid in each case and only the write time varies.
    for (const Case& c : cases) {
        const ConnectorHealth h = evaluate(brindlecove::connectors::tiktok::manifest(),
                                           sources(true, kNow + 1000, c.written_at), kNow);
        EXPECT_EQ(h.cache_state, c.expected) << c.written_at.value_or(-1);
        // Both sync times are the cache's write time, and stay empty when there is none.
        EXPECT_EQ(h.last_successful_sync_unix, c.written_at);
        EXPECT_EQ(h.last_attempted_sync_unix, c.written_at);
    }
}

// The token source would answer valid here, yet the result says no_token because it is never
// asked.
TEST(HealthRuleTest, MissingSettingsSkipsTheTokenButStillReadsTheCache) {
    int token_reads = 0;
    const ConnectorHealth h = evaluate(brindlecove::connectors::spotify::manifest(),
                                       sources(false, kNow + 1000, kNow - 10, &token_reads), kNow);
    EXPECT_EQ(token_reads, 0);
    // ordered_json keeps insertion order, so this pins the key order as well as the values;
    // 1699999990 is kNow - 10.
    EXPECT_EQ(nlohmann::ordered_json(h).dump(),
              R"({"connectorId":"spotify","connectionState":"not_configured",)"
              R"("lastSuccessfulSyncUnix":1699999990,"lastAttemptedSyncUnix":1699999990,)"
              R"("lastSafeErrorCode":null,"tokenExpiryState":"no_token","configPresent":false,)"
              R"("cacheState":"fresh","implementationVersion":"v2_native"})");
}

TEST(HealthRuleTest, NothingStoredIsAllNull) {
    // With settings present and no token the state is disconnected, not not_configured.
    const ConnectorHealth h = evaluate(brindlecove::connectors::x::manifest(),
                                       sources(true, std::nullopt, std::nullopt), kNow);
    EXPECT_EQ(nlohmann::ordered_json(h).dump(),
              R"({"connectorId":"x","connectionState":"disconnected",)"
              R"("lastSuccessfulSyncUnix":null,"lastAttemptedSyncUnix":null,)"
              R"("lastSafeErrorCode":null,"tokenExpiryState":"no_token","configPresent":true,)"
              R"("cacheState":"empty","implementationVersion":"v2_native"})");
}

TEST(HealthRuleTest, LatestWriteTime) {
    // The newest time stands in the middle, so taking the first or the last entry would fail.
    const std::array<std::int64_t, 3> pages = {kNow - 90'000, kNow - 5, kNow - 100'000};
    EXPECT_EQ(latest_write_time(pages), kNow - 5);
    EXPECT_EQ(latest_write_time({}), std::nullopt);
}

}  // namespace
}  // namespace brindlecove::connectors::framework::health
