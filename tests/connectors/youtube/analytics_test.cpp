// Creator Analytics: the report windows, the seven report requests, the cell rules, the
// unavailable forms and the hour in the extras cache.

#include "connectors/youtube/analytics.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/youtube/analytics_api.hpp"
#include "connectors/youtube/cache.hpp"
#include "connectors/youtube/extras_cache.hpp"
#include "connectors/youtube/flow.hpp"
#include "connectors/youtube/store.hpp"
#include "runtime/secure_store.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::youtube {
namespace {

using brindlecove::testing::TempDir;
using ::testing::ElementsAre;
using types::YoutubeErrorKind;

// Noon, so the time of day is shown not to affect the dates of the window.
constexpr std::int64_t k20260301Noon = 1'772'366'400;
constexpr std::int64_t k20240301 = 1'709'251'200;
constexpr std::int64_t k20260302At0430 = 1'772'425'800;  // 23:30 on 03-01 five hours behind UTC

TEST(AnalyticsWindowTest, TheWindowEndsTodayInUtcAndStartsTheGivenDaysBefore) {
    struct Case {
        std::int64_t now;
        std::int64_t days;
        std::string start, end;
    };
    // February 2026 has 28 days, so 28 days before 03-01 is 02-01. From 2024-03-01, 365 days back
    // reaches only 2023-03-02, because 29 February lies in between. At 04:30 UTC on 03-02 a local
    // date behind UTC would still give 03-01. The clock value -5 is raised to 0 before the dates
    // are worked out, or the window would end on 1969-12-31; the start may still fall before 1970.
    const Case cases[] = {
        {k20260301Noon, 28, "2026-02-01", "2026-03-01"},
        {k20260301Noon, 365, "2025-03-01", "2026-03-01"},
        {k20240301, 365, "2023-03-02", "2024-03-01"},
        {k20260302At0430, 28, "2026-02-02", "2026-03-02"},
        {0, 28, "1969-12-04", "1970-01-01"},
        {-5, 1, "1969-12-31", "1970-01-01"},  // a clock before 1970 counts as 0
    };
    for (const Case& c : cases) {
        testing::FakeClock clock(c.now);
        EXPECT_EQ(analytics_api::recent_date_range(c.days, clock), std::pair(c.start, c.end))
            << c.now << " " << c.days;
    }
}

TEST(AnalyticsCellTest, CellsReadByTheirRules) {
    // One cell for each kind of value a report might hold; the checks below refer to them by
    // index, from 0 to 7.
    const analytics_api::Row row =
        nlohmann::json::parse(R"([5, 12.7, -5, "12", null, 1e30, 37.5, -0.5])")
            .get<analytics_api::Row>();
    EXPECT_EQ(analytics_api::label_cell(row, 0), "");  // a number as a label
    EXPECT_EQ(analytics_api::label_cell(row, 3), "12");
    // An index past the end gives the empty label, so a short row needs no length check by the
    // caller.
    EXPECT_EQ(analytics_api::label_cell(row, 99), "");
    // Counts drop the fraction (12.7 gives 12), turn negatives into 0 and stop at the largest
    // 64-bit value for 1e30. Converting such a double directly would be undefined behaviour in
    // C++. The string "12" is not parsed as a number and gives 0.
    const std::vector<std::uint64_t> counts = {5, 12, 0, 0, 0, UINT64_MAX, 37, 0};
    for (std::size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(analytics_api::count_cell(row, i), counts[i]) << i;
    EXPECT_EQ(analytics_api::count_cell(row, 8), 0u);  // beyond a short row
    // Fractions keep their sign and decimals, unlike counts: -0.5 stays -0.5 here but was 0 above.
    // A string still gives 0.
    EXPECT_EQ(analytics_api::fraction_cell(row, 6), 37.5);
    EXPECT_EQ(analytics_api::fraction_cell(row, 7), -0.5);
    EXPECT_EQ(analytics_api::fraction_cell(row, 3), 0.0);
}

// ---- The view ----

// The rows each report answers, by its dimension ("" for the totals).
using Reports = std::map<std::string, testing::CannedResponse>;

// Finds which report a request asks for. The 11 is the length of "dimensions=", so
// "dimensions=day&sort=day" gives "day". When no '&' follows, the rest of the query is taken.
std::string dimension_of(const testing::RecordedRequest& request) {
    const std::string query = request.query();
    const auto at = query.find("dimensions=");
    if (at == std::string::npos)
        return "";
    const auto end = query.find('&', at);
    return query.substr(at + 11, end == std::string::npos ? std::string::npos : end - at - 11);
}

// Runs the real flow against canned reports. Tests choose the answers with answer() and decide
// with cache_channel() whether the flow must first ask for the channel.
class AnalyticsTest : public ::testing::Test {
  protected:
    std::optional<runtime::ScopedServices> services_;

    // The token expires far beyond the fake clock, so no renewal request disturbs the request
    // counts. The handler looks up reports_ at request time, which lets answer() change the
    // replies without registering the route again. A report with no entry gets a 400.
    void SetUp() override {
        services_.emplace(runtime::Services{.secrets = backend_});
        ASSERT_TRUE(store::save_tokens({"access-1", "refresh-1", 4'000'000'000, "scope"}));
        server_.on("GET", "/v2/reports", [this](const testing::RecordedRequest& request) {
            std::lock_guard lock(mutex_);
            auto found = reports_.find(dimension_of(request));
            return found == reports_.end() ? testing::CannedResponse{.status = 400} : found->second;
        });
    }
    void TearDown() override { services_.reset(); }

    // Replaces the whole set instead of adding to it, so a dimension left out here goes back to
    // answering 400. The lock is needed because the server's handler may read the map at the same
    // time.
    void answer(Reports reports) {
        std::lock_guard lock(mutex_);
        reports_ = std::move(reports);
    }
    // Leaves a channel snapshot with details in place, which lets the flow skip its channel
    // request and go straight to the reports.
    void cache_channel() {
        types::YoutubeCache channel;
        channel.details = types::YoutubeChannelDetails{};
        channel.details->channel_id = "UC1";
        std::ofstream(dir_ / "youtube_cache.json") << support::json::to_text(channel);
    }
    // Keeps the order of arrival and leaves out channel requests, so a test can check the report
    // sequence alone.
    std::vector<std::string> report_targets() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            if (r.path == "/v2/reports")
                out.push_back(r.target);
        return out;
    }
    // Returns the raw bytes for an exact before-and-after comparison. A missing file gives an
    // empty string.
    std::string extras_text() const {
        std::ifstream in(dir_ / "youtube_extras_cache.json", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::shared_ptr<testing::MemorySecretBackend> backend_ =
        std::make_shared<testing::MemorySecretBackend>();
    // Declared before server_, as is reports_, so both are destroyed after it and a handler still
    // running never touches a dead member.
    std::mutex mutex_;
    Reports reports_;  // read by the server's handler
    testing::FakeServer server_;
    // Initialised from server_, so it must stay declared after it.
    support::http::ClientFactory http_ = server_.client_factory();
    testing::FakeClock clock_{k20260301Noon};
    TempDir dir_{"brindlecove-yt-analytics"};
};

TEST_F(AnalyticsTest, SevenReportsFillTheRecordAndItIsCached) {
    cache_channel();
    // The totals answer has a second row of ones that must be ignored. Cells are matched by
    // position, following the order of the metrics in the request: the seventh, eighth and ninth
    // cells, 9, 2 and 4, become likes, comments and shares.
    answer({
        {"",
         {.body =
              R"({"columnHeaders":[],"rows":[[100,250,31,45.5,3,1,9,2,4],[1,1,1,1,1,1,1,1,1]]})"}},
        {"day", {.body = R"({"rows":[["2026-02-01",10,20],["2026-02-02",11,21]]})"}},
        {"month", {.body = R"({"rows":[["2025-03",300,600]]})"}},
        {"video", {.body = R"({"rows":[["vid1",50,60,7,8,9]]})"}},
        {"country", {.body = R"({"rows":[["DE",40],["US",30]]})"}},
        {"deviceType", {.body = R"({"rows":[["MOBILE",70]]})"}},
        {"insightTrafficSourceType", {.body = R"({"rows":[["YT_SEARCH",20]]})"}},
    });

    auto result = flow::get_creator_analytics(dir_.path(), http_, clock_);
    ASSERT_TRUE(result) << result.error().message;
    const std::string expected =
        R"({"available":true,"unavailableReason":null,"rangeStart":"2026-02-01","rangeEnd":"2026-03-01",)"
        R"("totals":{"views":100,"estimatedMinutesWatched":250,"averageViewDurationSeconds":31,"averageViewPercentage":45.5,)"
        R"("subscribersGained":3,"subscribersLost":1,"likes":9,"comments":2,"shares":4},)"
        R"("dailyTrend":[{"period":"2026-02-01","views":10,"estimatedMinutesWatched":20},{"period":"2026-02-02","views":11,"estimatedMinutesWatched":21}],)"
        R"("monthlyTrend":[{"period":"2025-03","views":300,"estimatedMinutesWatched":600}],)"
        R"("topVideos":[{"videoId":"vid1","views":50,"estimatedMinutesWatched":60,"likes":7,"comments":8,"shares":9}],)"
        R"("countries":[{"countryCode":"DE","views":40},{"countryCode":"US","views":30}],)"
        R"("deviceTypes":[{"deviceType":"MOBILE","views":70}],)"
        R"("trafficSources":[{"trafficSourceType":"YT_SEARCH","views":20}],"cachedAtUnix":1772366400})";
    EXPECT_EQ(support::json::to_text(*result), expected);

    // The 28-day window shared by six of the reports; the monthly one spells out its own 365-day
    // window from 2025-03-01. The "%3D%3D" is "==" in encoded form.
    const std::string recent = "ids=channel%3D%3DMINE&startDate=2026-02-01&endDate=2026-03-01";
    // ElementsAre also fixes the order, which the failure test relies on when it expects the top
    // videos report to be the fourth.
    EXPECT_THAT(
        report_targets(),
        ElementsAre(
            "/v2/reports?" + recent +
                "&metrics=views%2CestimatedMinutesWatched%2CaverageViewDuration%"
                "2CaverageViewPercentage"
                "%2CsubscribersGained%2CsubscribersLost%2Clikes%2Ccomments%2Cshares",
            "/v2/reports?" + recent +
                "&metrics=views%2CestimatedMinutesWatched&dimensions=day&sort=day",
            "/v2/reports?ids=channel%3D%3DMINE&startDate=2025-03-01&endDate=2026-03-01"
            "&metrics=views%2CestimatedMinutesWatched&dimensions=month&sort=month",
            "/v2/reports?" + recent +
                "&metrics=views%2CestimatedMinutesWatched%2Clikes%2Ccomments%2Cshares"
                "&dimensions=video&sort=-views&maxResults=10",
            "/v2/reports?" + recent + "&metrics=views&dimensions=country&sort=-views&maxResults=10",
            "/v2/reports?" + recent + "&metrics=views&dimensions=deviceType&sort=-views",
            "/v2/reports?" + recent +
                "&metrics=views&dimensions=insightTrafficSourceType&sort=-views"));
    EXPECT_EQ(server_.requests().at(0).header("Authorization"), "Bearer access-1");
    // The channel cache held details: no Data API request.
    EXPECT_EQ(server_.request_count(), 7u);
    // The record returned and the record saved must be equal, stamp included, because the stamp
    // decides how long it is served.
    EXPECT_EQ(cache::load_extras(dir_.path()).value().creator_analytics, *result);

    // Served for 3599 seconds, then fetched again.
    clock_.set_unix_seconds(k20260301Noon + 3599);
    ASSERT_TRUE(flow::get_creator_analytics(dir_.path(), http_, clock_));
    EXPECT_EQ(server_.request_count(), 7u);
    clock_.set_unix_seconds(k20260301Noon + 3600);
    auto again = flow::get_creator_analytics(dir_.path(), http_, clock_);
    ASSERT_TRUE(again);
    EXPECT_EQ(server_.request_count(), 14u);
    // The new record carries the time of the new fetch, so its hour starts over.
    EXPECT_EQ(again->cached_at_unix, k20260301Noon + 3600);
}

TEST_F(AnalyticsTest, ReportsWithoutDataGiveTheNoActivityFormWhichIsCached) {
    cache_channel();
    // Three ways of saying "no data": rows that are null, empty or absent. The other four reports
    // answer 400, which also counts as no data and does not end the view, so all seven requests
    // are still made.
    answer({{"", {.body = R"({"rows":null})"}},
            {"day", {.body = R"({"rows":[]})"}},
            {"video", {.body = "{}"}}});  // the others answer 400

    auto result = flow::get_creator_analytics(dir_.path(), http_, clock_);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, types::YoutubeCreatorAnalytics::unavailable(
                           "2026-02-01", "2026-03-01",
                           "No analytics available yet, this channel has no reportable activity.",
                           k20260301Noon));
    EXPECT_EQ(server_.request_count(), 7u);

    // Served for its hour like a full record, also when stamped in the future.
    clock_.set_unix_seconds(k20260301Noon - 100);
    ASSERT_TRUE(flow::get_creator_analytics(dir_.path(), http_, clock_));
    EXPECT_EQ(server_.request_count(), 7u);
}

TEST_F(AnalyticsTest, ZeroViewsWithOneDailyPointIsAvailable) {
    cache_channel();
    // One daily point is enough to make the record available, even with every number at zero. The
    // totals row has only three cells, so the average percentage in the fourth place reads as 0.0.
    answer({{"", {.body = R"({"rows":[[0,0,0]]})"}},
            {"day", {.body = R"({"rows":[["2026-02-10",0,0]]})"}}});
    auto result = flow::get_creator_analytics(dir_.path(), http_, clock_);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->available);
    EXPECT_EQ(result->unavailable_reason, std::nullopt);
    EXPECT_EQ(result->totals.average_view_percentage, 0.0);
}

// No channel snapshot is cached here, so the flow asks for the channel first. An empty list
// settles the result: no report is requested, but the form still carries the 28-day window and is
// cached.
TEST_F(AnalyticsTest, AnAccountWithoutAChannelGetsTheNoChannelForm) {
    server_.on("GET", "/youtube/v3/channels", {.body = R"({"items":[]})"});
    auto result = flow::get_creator_analytics(dir_.path(), http_, clock_);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result->available);
    EXPECT_EQ(result->unavailable_reason,
              "This Google account doesn't have a YouTube channel yet.");
    EXPECT_EQ(result->range_start, "2026-02-01");
    EXPECT_TRUE(report_targets().empty());
    EXPECT_EQ(server_.requests().at(0).target,
              "/youtube/v3/channels?part=snippet%2CcontentDetails&mine=true");
    EXPECT_EQ(cache::load_extras(dir_.path()).value().creator_analytics, *result);
}

TEST_F(AnalyticsTest, AChannelFoundByTheCheckLetsTheReportsRun) {
    server_.on("GET", "/youtube/v3/channels",
               {.body = R"({"items":[{"id":"UC1","snippet":{"title":"t"}}]})"});
    // A totals row with the single value 5 makes the record available although the other six
    // reports answer 400.
    answer({{"", {.body = R"({"rows":[[5]]})"}}});
    auto result = flow::get_creator_analytics(dir_.path(), http_, clock_);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->available);
    // One channel check plus seven reports.
    EXPECT_EQ(server_.request_count(), 8u);
}

TEST_F(AnalyticsTest, AFailingReportEndsTheViewAndTouchesNothing) {
    cache_channel();
    types::YoutubeExtrasCache before;
    // Stamped 7200 seconds back, beyond the hour, so the old record is not served and every case
    // below really reaches the server.
    before.creator_analytics =
        types::YoutubeCreatorAnalytics::unavailable("a", "b", "old", k20260301Noon - 7200);
    ASSERT_TRUE(cache::save_extras(dir_.path(), before));
    const std::string text = extras_text();

    struct Case {
        testing::CannedResponse answer;
        YoutubeErrorKind kind;
        std::string message;
    };
    // A Retry-After in seconds is put into the message, while one given as a date is left out. The
    // last two cases have an empty message to mark a parse failure: a row that is not an array,
    // and an object with the key "rows" twice, which must be rejected and not settled by keeping
    // one of them.
    const std::vector<Case> cases = {
        {{.status = 503},
         YoutubeErrorKind::Network,
         "YouTube Analytics API request failed with status 503 Service Unavailable"},
        {{.status = 401},
         YoutubeErrorKind::AuthorizationRequired,
         "YouTube Analytics access was denied. Please reconnect."},
        {{.status = 429, .headers = {{"Retry-After", "120"}}},
         YoutubeErrorKind::RateLimited,
         "Rate limited by the provider. Retry after 120 seconds."},
        {{.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
         YoutubeErrorKind::RateLimited,
         "Rate limited by the provider."},
        {{.body = R"({"rows":[1]})"}, YoutubeErrorKind::Network, ""},
        {{.body = R"({"rows":[],"rows":[]})"}, YoutubeErrorKind::Network, ""},
    };
    for (const Case& c : cases) {
        // The fourth report (top videos) fails; the first three answer.
        answer({{"", {.body = R"({"rows":[[1]]})"}}, {"video", c.answer}});
        const std::size_t count = server_.request_count();
        auto result = flow::get_creator_analytics(dir_.path(), http_, clock_);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().kind, c.kind);
        if (c.message.empty()) {
            // Only the prefix is compared, since the rest is the parser's own detail.
            EXPECT_THAT(
                result.error().message,
                ::testing::StartsWith("failed to parse the YouTube Analytics API response: "));
        } else {
            EXPECT_EQ(result.error().message, c.message);
        }
        // Totals, day, month and video make four. The 400 for day and month lets the view go on,
        // but the failure of the fourth stops it before the remaining three are sent.
        EXPECT_EQ(server_.request_count(), count + 4) << c.message;
        // The old record must survive byte for byte, though it is out of date.
        EXPECT_EQ(extras_text(), text);
    }
    // The stored sign-in stays after a refused report.
    EXPECT_TRUE(store::load_tokens().value().has_value());
}

TEST_F(AnalyticsTest, AnUnwritableCacheFailsTheView) {
    { std::ofstream(dir_ / "file") << "x"; }
    // The no-channel form needs no reports, so this is the shortest way to the save.
    server_.on("GET", "/youtube/v3/channels", {.body = R"({"items":[]})"});
    // "file" is a regular file, so no folder can be created beneath it. The failed save is
    // returned as an error and the finished result is not handed out.
    auto result = flow::get_creator_analytics(dir_ / "file" / "data", http_, clock_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, YoutubeErrorKind::Other);
    EXPECT_THAT(result.error().message,
                ::testing::StartsWith("failed to create cache directory: "));
}

TEST_F(AnalyticsTest, AViewOvertakenByADisconnectSavesNothing) {
    // The user disconnects while Google is still answering the channel check.
    server_.on("GET", "/youtube/v3/channels", [this](const testing::RecordedRequest&) {
        // The disconnect runs while the view is waiting for this very answer. The view must not
        // hold a lock that disconnect needs during a request, or the two would wait on each other.
        EXPECT_TRUE(flow::disconnect(dir_.path()));
        return testing::CannedResponse{.body = R"({"items":[]})"};
    });
    auto result = flow::get_creator_analytics(dir_.path(), http_, clock_);
    ASSERT_FALSE(result);
    // The stored sign-in has to be checked again after the answer. Otherwise the no-channel form
    // would be written after the disconnect and leave data behind for an account no longer
    // connected.
    EXPECT_EQ(result.error().kind, YoutubeErrorKind::NotConnected);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "youtube_extras_cache.json"));
}

TEST_F(AnalyticsTest, NoStoredSignInIsNotConnected) {
    // Undoes the sign-in stored by SetUp. The missing token must be noticed before the channel
    // check, so not a single request goes out.
    ASSERT_TRUE(store::delete_tokens());
    auto result = flow::get_creator_analytics(dir_.path(), http_, clock_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, YoutubeErrorKind::NotConnected);
    EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace brindlecove::connectors::youtube
