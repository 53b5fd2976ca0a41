/*
 * Pins the JSON text of sync states, sync results and connector states, and how completed() fills
 * in a result. Most checks compare whole dumped strings, so a renamed, reordered or omitted member
 * fails them just as a wrong value does. The cases share no state.
 */
#include "connectors/framework/sync.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/framework/adapter.hpp"

namespace brindlecove::connectors::framework::sync {
namespace {

TEST(SyncStateTest, StringsInDeclarationOrder) {
    const std::string expected[] = {
        "not_configured",
        "disconnected",
        "connecting",
        "connected",
        "syncing",
        "synced",
        "partial_sync",
        "rate_limited",
        "permission_required",
        "reauthentication_required",
        "temporarily_unavailable",
        "error",
    };
    // The index is cast straight to SyncState, so position matters: index 3 must dump as
    // "connected". A state inserted midway shifts the later ones and needs its string at the same
    // place here.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(nlohmann::ordered_json(static_cast<SyncState>(i)).dump(),
                  "\"" + expected[i] + "\"");
    }
}

TEST(SyncResultTest, CompletedSyncHasAllElevenMembers) {
    const SyncResult r = completed("youtube", 1'700'000'000, 1'700'000'004,
                                   {{"recent_videos", 12}, {"playlists", 3}});
    const nlohmann::ordered_json j = r;
    EXPECT_EQ(j.size(), 11u);
    // The counts go in as recent_videos, playlists and come out sorted by key. The completion
    // time, 1700000004, also serves as the last successful sync.
    EXPECT_EQ(j.dump(),
              R"({"connectorId":"youtube","startedAtUnix":1700000000,"completedAtUnix":1700000004,)"
              R"("success":true,"partial":false,"countsByType":{"playlists":3,"recent_videos":12},)"
              R"("warnings":[],"safeErrorCode":null,"lastSuccessfulSyncUnix":1700000004,)"
              R"("suggestedNextRetryUnix":null,"rateLimit":null})");
}

TEST(SyncResultTest, WarningsMakeACompletedSyncPartial) {
    const SyncResult none = completed("spotify", 1, 2, {}, {});
    EXPECT_FALSE(none.partial);
    EXPECT_TRUE(none.warnings.empty());
    // Warnings set partial but leave success true, so the completion time 2 still counts as the
    // last success.
    const SyncResult some = completed("spotify", 1, 2, {}, {"profile: down", "playlists: slow"});
    EXPECT_TRUE(some.success);
    EXPECT_TRUE(some.partial);
    EXPECT_EQ(some.warnings, (std::vector<std::string>{"profile: down", "playlists: slow"}));
    EXPECT_EQ(some.last_successful_sync_unix, 2);
}

TEST(SyncResultTest, FilledOptionalsAndRateLimit) {
    SyncResult r;
    r.connector_id = "x";
    r.started_at_unix = -5;
    r.warnings = {"slow"};
    r.safe_error_code = "E1";
    r.suggested_next_retry_unix = 9;
    // 18446744073709551615 is 2^64 - 1, which a signed 64-bit integer or a double could not carry
    // exactly. The unset limit must appear as null beside it.
    r.rate_limit = RateLimitInfo{
        .retry_after_secs = 30, .limit = std::nullopt, .remaining = 18'446'744'073'709'551'615ULL};
    EXPECT_EQ(
        nlohmann::ordered_json(r).dump(),
        R"({"connectorId":"x","startedAtUnix":-5,"completedAtUnix":0,"success":false,)"
        R"("partial":false,"countsByType":{},"warnings":["slow"],"safeErrorCode":"E1",)"
        R"("lastSuccessfulSyncUnix":null,"suggestedNextRetryUnix":9,)"
        R"("rateLimit":{"retryAfterSecs":30,"limit":null,"remaining":18446744073709551615}})");
}

TEST(ConnectorStateTest, LabelNullWhenAbsent) {
    // Without a label the member stays in the object as null.
    EXPECT_EQ(nlohmann::ordered_json(adapter::ConnectorState{}).dump(),
              R"({"connected":false,"label":null})");
    EXPECT_EQ(nlohmann::ordered_json(adapter::ConnectorState{true, "My Channel"}).dump(),
              R"({"connected":true,"label":"My Channel"})");
}

}  // namespace
}  // namespace brindlecove::connectors::framework::sync
