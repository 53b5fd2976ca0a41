// End-to-end checks of the YouTube list, analytics and cloud commands through the headless
// command driver, with the sign-in in the real Secret Service of the private generation and
// Google and the cloud faked on loopback with TLS.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "connectors/youtube/analytics_api.hpp"
#include "connectors/youtube/extras_cache.hpp"
#include "connectors/youtube/types.hpp"
#include "platform/linux/secret_service.hpp"
#include "runtime/secure_store.hpp"
#include "support/json.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/keyring_limit.hpp"

namespace brindlecove::connectors::youtube {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using testing::driver::call;
using testing::driver::run_driver;
using testing::driver::TempDir;

using brindlecove::testing::driver::now_unix;

// One row drives both sides of a check: what the server answers on the path and the exact encoded
// query the command must send, including the order of its parameters.
struct ListEndpoint {
    std::string command;
    std::string path;
    std::string query;  // of the first page
    std::string answer;
};

// The order matters: the tests send one call per row and look up the answer by the row's index.
// Each answer names P2 as the next page, which tells a fetched page from a planted one.
const std::vector<ListEndpoint>& lists() {
    static const std::vector<ListEndpoint> all = {
        {"youtube_get_playlists", "/youtube/v3/playlists",
         "part=snippet%2CcontentDetails&mine=true&maxResults=25",
         R"({"nextPageToken":"P2","items":[{"id":"PL1","snippet":{"title":"Mine"},"contentDetails":{"itemCount":3}}]})"},
        {"youtube_get_liked_videos", "/youtube/v3/videos",
         "part=snippet%2Cstatistics&myRating=like&maxResults=25",
         R"({"nextPageToken":"P2","items":[{"id":"v1","snippet":{"title":"Liked"},"statistics":{"viewCount":"9"}}]})"},
        {"youtube_get_subscriptions", "/youtube/v3/subscriptions",
         "part=snippet&mine=true&maxResults=25&order=alphabetical",
         R"({"nextPageToken":"P2","items":[{"snippet":{"title":"Chan","resourceId":{"channelId":"UC9"}}}]})"},
        {"youtube_get_subscription_activity", "/youtube/v3/activities",
         "part=snippet%2CcontentDetails&home=true&maxResults=25",
         R"({"nextPageToken":"P2","items":[{"snippet":{"type":"upload","title":"Up"},"contentDetails":{"upload":{"videoId":"v2"}}}]})"},
    };
    return all;
}

// The fixture plants the sign-in in the keyring, points the driver at the fake server through
// flags() and then compares three things: the command's answer, the requests that arrived and the
// cache file left in data().
class YoutubeListCommandsDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(data());
        ::setenv("CLOUD_API_URL", "https://api.brindlecove.com", 1);
        // The expiry lies in the year 2096, so no command renews the token and each request
        // counted below belongs to the command itself. The reconnect test also expects this number
        // as a date.
        const types::TokenSet tokens{"google-access", "google-refresh", 4'000'000'000, "scope"};
        ASSERT_TRUE(secrets_.store("youtube", "oauth_tokens", support::json::to_text(tokens)));
    }
    void TearDown() override {
        // The keyring entry does not live in the temporary directory and would outlast the test,
        // so it has to be removed by hand.
        EXPECT_TRUE(secrets_.remove("youtube", "oauth_tokens"));
        ::unsetenv("CLOUD_API_URL");
    }

    fs::path data() const { return dir_ / "data"; }
    std::vector<std::string> flags() const {
        return testing::driver::route_to(
            server_, {"--data-dir", data().string(), "--config-dir", (dir_ / "config").string()});
    }
    // Full targets with the query, in the order of arrival, so a test can check both the number of
    // requests to a path and their order.
    std::vector<std::string> targets(std::string_view path) const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests_to(path))
            out.push_back(r.target);
        return out;
    }
    void answer_lists(std::chrono::milliseconds delay = {}) {
        for (const auto& list : lists())
            server_.on("GET", list.path, {.body = list.answer, .delay = delay});
    }

    runtime::secure_store::SecureStore secrets_{
        std::make_shared<platform::linux_layer::SecretServiceBackend>(
            brindlecove::testing::kKeyringLimit)};
    testing::FakeServer server_;
    TempDir dir_{"brindlecove-yt-lists-e2e"};
};

TEST_F(YoutubeListCommandsDriverTest, ListsAnswerTheFirstPageOnceAndThenFromTheCache) {
    answer_lists();
    // The same four calls in three forms: no pageToken, an explicit null, and a token. The first
    // two must mean the same, namely the first page.
    std::vector<json> first, null_token, with_token;
    for (const auto& list : lists()) {
        first.push_back(call(list.command));
        null_token.push_back(call(list.command, {{"pageToken", nullptr}}));
        with_token.push_back(call(list.command, {{"pageToken", "P2"}}));
    }

    // Without a page token: one request per list, all four at once, and every page is kept.
    const auto fetched = run_driver(flags(), first);
    // Answers are looked up by id, which is the position of the call in the list given to the
    // driver, so index i belongs to list i even if the answers arrive in another order.
    for (std::size_t i = 0; i < lists().size(); ++i) {
        const auto& list = lists()[i];
        ASSERT_TRUE(fetched.at(int(i))["ok"].get<bool>()) << fetched.at(int(i));
        EXPECT_EQ(fetched.at(int(i))["value"]["nextPageToken"], "P2");
        // Exactly one element: a second request to the same path would fail here.
        EXPECT_THAT(targets(list.path), ElementsAre(list.path + "?" + list.query));
        const auto requests = server_.requests();
        for (const auto& r : requests)
            EXPECT_EQ(r.header("Authorization"), "Bearer google-access");
    }
    // The server's item has no description, thumbnail or date. The answer still carries those
    // members, as an empty text and nulls.
    EXPECT_EQ(
        fetched.at(0)["value"].dump(),
        R"({"items":[{"playlistId":"PL1","title":"Mine","description":"","thumbnailUrl":null,"itemCount":3,"publishedAt":null}],"nextPageToken":"P2"})");
    // Each command saves only its own page into the one shared file. If an update worked from an
    // outdated copy of it, one of the four pages would be missing here.
    const auto extras = cache::load_extras(data()).value();
    EXPECT_TRUE(extras.playlists_first_page && extras.liked_videos_first_page &&
                extras.subscriptions_first_page && extras.subscription_activity_first_page);

    // With null: the same first page from the cache, no request.
    const auto cached = run_driver(flags(), null_token);
    for (std::size_t i = 0; i < lists().size(); ++i)
        EXPECT_EQ(cached.at(int(i)), fetched.at(int(i)));
    // Still the four requests of the first run, so the second run sent none.
    EXPECT_EQ(server_.request_count(), 4u);

    // With a token: that page is asked for.
    const auto next = run_driver(flags(), with_token);
    for (std::size_t i = 0; i < lists().size(); ++i) {
        const auto& list = lists()[i];
        EXPECT_TRUE(next.at(int(i))["ok"].get<bool>());
        // The token is added after the unchanged first-page query. Comparing only the last target
        // is enough, as the earlier one was checked after the first run.
        EXPECT_EQ(targets(list.path).back(), list.path + "?" + list.query + "&pageToken=P2");
    }
    // Four first pages and four second pages: 4 + 0 + 4 = 8.
    EXPECT_EQ(server_.request_count(), 8u);
}

TEST_F(YoutubeListCommandsDriverTest, AStaleFirstPageIsFetchedAgainAndAFreshOneIsNot) {
    answer_lists();
    types::YoutubeExtrasCache extras;
    // The two ages lie on either side of the cache's lifetime: 590 seconds is still served, 700 is
    // not. The token "cached" marks the planted pages, while a fetched one says P2.
    extras.playlists_first_page =
        types::YoutubeCachedPage<types::YoutubePlaylist>{{{}, "cached"}, now_unix() - 590};
    extras.liked_videos_first_page =
        types::YoutubeCachedPage<types::YoutubeLikedVideo>{{{}, "cached"}, now_unix() - 700};
    ASSERT_TRUE(cache::save_extras(data(), extras));

    const auto answers =
        run_driver(flags(), {call("youtube_get_playlists"), call("youtube_get_liked_videos")});
    EXPECT_EQ(answers.at(0)["value"].dump(), R"({"items":[],"nextPageToken":"cached"})");
    EXPECT_TRUE(targets("/youtube/v3/playlists").empty());
    EXPECT_EQ(answers.at(1)["value"]["nextPageToken"], "P2");
    EXPECT_EQ(targets("/youtube/v3/videos").size(), 1u);
    const auto after = cache::load_extras(data()).value();
    ASSERT_TRUE(after.liked_videos_first_page);
    // The planted time was 700 seconds back, so a value within the last minute can only come from
    // the new fetch. The 60 seconds leave room for the run itself.
    EXPECT_GE(after.liked_videos_first_page->cached_at_unix, now_unix() - 60);
    // Being served from the cache does not change a page's time, so a page that is read often
    // still grows stale.
    EXPECT_EQ(after.playlists_first_page, extras.playlists_first_page);
}

TEST_F(YoutubeListCommandsDriverTest, TwoListsAtOnceBothLeaveTheirPagesInTheCache) {
    // Slow answers, so that both calls are in flight together and save close together.
    answer_lists(std::chrono::milliseconds(300));
    const auto answers =
        run_driver(flags(), {call("youtube_get_subscriptions"), call("youtube_get_playlists")});
    // Both calls must have succeeded before the cache is worth looking at, since a failed list
    // would leave its page missing for another reason.
    ASSERT_TRUE(answers.at(0)["ok"].get<bool>() && answers.at(1)["ok"].get<bool>());
    const auto extras = cache::load_extras(data()).value();
    ASSERT_TRUE(extras.subscriptions_first_page);
    ASSERT_TRUE(extras.playlists_first_page);
    // The page in the file must be the one the caller received, not merely some page.
    EXPECT_EQ(nlohmann::ordered_json(extras.subscriptions_first_page->page),
              answers.at(0)["value"]);
    EXPECT_EQ(nlohmann::ordered_json(extras.playlists_first_page->page), answers.at(1)["value"]);
}

TEST_F(YoutubeListCommandsDriverTest, AMistypedPageTokenIsRefusedByTheShell) {
    answer_lists();
    const auto answers =
        run_driver(flags(), {call("youtube_get_subscriptions", {{"pageToken", 5}})});
    EXPECT_FALSE(answers.at(0)["ok"].get<bool>());
    // Only the beginning is fixed. It names the argument and the command, and the rest describes
    // the type error. The number 5 is not turned into a text, and no request goes out.
    EXPECT_THAT(answers.at(0)["error"].get<std::string>(),
                ::testing::StartsWith(
                    "invalid args `pageToken` for command `youtube_get_subscriptions`: "));
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(YoutubeListCommandsDriverTest, CreatorAnalyticsSendsTheSevenReportQueries) {
    // Plants a connected channel with an id of its own. The queries below nevertheless ask for the
    // signed-in user's channel and do not use this id.
    types::YoutubeCache channel;
    channel.details = types::YoutubeChannelDetails{};
    channel.details->channel_id = "UC1";
    std::ofstream(data() / "youtube_cache.json") << support::json::to_text(channel);
    // All reports share one path, so the handler tells them apart by dimension. The query without
    // one is the totals report. Day and country get rows, while month, video, device type and
    // traffic source fall through to the 400.
    server_.on("GET", "/v2/reports", [](const testing::RecordedRequest& request) {
        const std::string query = request.query();
        if (query.find("dimensions=") == std::string::npos)
            return testing::CannedResponse{.body = R"({"rows":[[12,30,40,50.5,1,0,2,3,4]]})"};
        if (query.find("dimensions=day") != std::string::npos)
            return testing::CannedResponse{.body = R"({"rows":[["2026-01-01",5,6]]})"};
        if (query.find("dimensions=country") != std::string::npos)
            return testing::CannedResponse{.body = R"({"rows":[["FR",7]]})"};
        return testing::CannedResponse{.status = 400};
    });

    const auto answers = run_driver(flags(), {call("youtube_get_creator_analytics")});
    // The expected dates come from the same function the command uses, for 28 and 365 days. The
    // test therefore checks which range each report gets and not how a range is worked out.
    const auto [start, end] = analytics_api::recent_date_range(28);
    const auto year_start = analytics_api::recent_date_range(365).first;
    const auto& value = answers.at(0)["value"];
    ASSERT_TRUE(answers.at(0)["ok"].get<bool>()) << answers.at(0);
    EXPECT_EQ(value["available"], true);
    EXPECT_EQ(value["rangeStart"], start);
    EXPECT_EQ(value["rangeEnd"], end);
    // Report rows carry no names. Values are matched by position to the metrics of the request, so
    // 12 is the views and 50.5 the average percentage. Changing the order of the metrics means
    // changing how the row is read.
    EXPECT_EQ(
        value["totals"].dump(),
        R"({"views":12,"estimatedMinutesWatched":30,"averageViewDurationSeconds":40,"averageViewPercentage":50.5,"subscribersGained":1,"subscribersLost":0,"likes":2,"comments":3,"shares":4})");
    EXPECT_EQ(value["dailyTrend"].dump(),
              R"([{"period":"2026-01-01","views":5,"estimatedMinutesWatched":6}])");
    EXPECT_EQ(value["countries"].dump(), R"([{"countryCode":"FR","views":7}])");
    // The monthly report was answered with 400. A failed breakdown leaves its own list empty, and
    // the answer as a whole stays available.
    EXPECT_EQ(value["monthlyTrend"].dump(), "[]");

    // Six of the seven reports cover these 28 days. Only the monthly one starts a year back, with
    // the same end date.
    const std::string recent =
        fmt::format("/v2/reports?ids=channel%3D%3DMINE&startDate={}&endDate={}", start, end);
    // ElementsAre compares in order, so the sequence of the reports is fixed as well as their
    // queries, with the totals first.
    EXPECT_THAT(
        targets("/v2/reports"),
        ElementsAre(recent +
                        "&metrics=views%2CestimatedMinutesWatched%2CaverageViewDuration"
                        "%2CaverageViewPercentage%2CsubscribersGained%2CsubscribersLost%2Clikes"
                        "%2Ccomments%2Cshares",
                    recent + "&metrics=views%2CestimatedMinutesWatched&dimensions=day&sort=day",
                    fmt::format("/v2/reports?ids=channel%3D%3DMINE&startDate={}&endDate={}",
                                year_start, end) +
                        "&metrics=views%2CestimatedMinutesWatched&dimensions=month&sort=month",
                    recent + "&metrics=views%2CestimatedMinutesWatched%2Clikes%2Ccomments%2Cshares"
                             "&dimensions=video&sort=-views&maxResults=10",
                    recent + "&metrics=views&dimensions=country&sort=-views&maxResults=10",
                    recent + "&metrics=views&dimensions=deviceType&sort=-views",
                    recent + "&metrics=views&dimensions=insightTrafficSourceType&sort=-views"));
    // Four of the seven were answered with 400 and the count is still seven, so a failed report is
    // not tried again.
    EXPECT_EQ(server_.request_count(), 7u);
    EXPECT_EQ(nlohmann::ordered_json(*cache::load_extras(data()).value().creator_analytics), value);
}

TEST_F(YoutubeListCommandsDriverTest, ReconnectUploadsTheTokensAndChecksTheIdentity) {
    // The server matches the decoded path, hence the plain space here. The requests checked below
    // keep the encoded form, which shows that the id is escaped before it goes into the address.
    server_.on("PUT", "/api/v1/platform-identities/pi 1/tokens", {.status = 204});
    server_.on("GET", "/api/v1/workspaces/ws-1/platform-identities/pi 1/live-check",
               {.body = R"({"connectionHealth":"reconnect_required","detail":"scope missing"})"});
    // The address ends in a slash that the configured one does not have. It is still accepted, and
    // the targets below show no doubled slash.
    const json args = {{"cloudApiUrl", "https://api.brindlecove.com/"},
                       {"sessionToken", "cloud-session"},
                       {"workspaceId", "ws-1"},
                       {"platformIdentityId", "pi 1"}};
    json elsewhere = args;
    elsewhere["cloudApiUrl"] = "https://collector.example.net";
    json incomplete = args;
    incomplete.erase("workspaceId");

    const auto answers = run_driver(flags(), {call("youtube_reconnect_sync_to_cloud", args)});
    // The command succeeds although the identity needs a reconnect: the result of the check is the
    // value and not an error. The server's connectionHealth is passed on as health.
    EXPECT_EQ(
        answers.at(0).dump(),
        R"({"id":0,"ok":true,"value":{"health":"reconnect_required","detail":"scope missing"}})");
    const auto requests = server_.requests();
    // The access token, then the refresh token, then the check, so the check sees an identity that
    // already has both.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/api/v1/platform-identities/pi%201/tokens");
    // The stored expiry of 4,000,000,000 seconds written as a UTC date. The keys come in
    // alphabetical order.
    EXPECT_EQ(
        requests[0].body,
        R"({"expiresAtIso":"2096-10-02T07:06:40Z","token":"google-access","tokenKind":"access"})");
    // A token set holds only the access token's expiry, so the refresh token is sent with null.
    EXPECT_EQ(requests[1].body,
              R"({"expiresAtIso":null,"token":"google-refresh","tokenKind":"refresh"})");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].target, "/api/v1/workspaces/ws-1/platform-identities/pi%201/live-check");
    // The requests carry the cloud's host name although the server is local, and the session token
    // from the arguments in place of the Google token.
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("Host"), "api.brindlecove.com");
        EXPECT_EQ(r.header("Authorization"), "Bearer cloud-session");
        EXPECT_EQ(r.header("X-BCV-App-Version"), "1.0.6");
    }
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");

    // Another origin and a missing argument: refused, nothing sent.
    const auto refused = run_driver(flags(), {call("youtube_reconnect_sync_to_cloud", elsewhere),
                                              call("youtube_reconnect_sync_to_cloud", incomplete)});
    // The two refusals differ in form. A wrong origin is refused by the command itself as an
    // object with a kind, while a missing argument is reported as plain text.
    EXPECT_EQ(
        refused.at(0)["error"].dump(),
        R"({"kind":"Other","message":"the cloud API address does not match this app's configured server"})");
    EXPECT_THAT(refused.at(1)["error"].get<std::string>(),
                ::testing::HasSubstr("missing required key workspaceId"));
    // Still the three requests of the run that succeeded.
    EXPECT_EQ(server_.request_count(), 3u);
}

// A cloud address setting that is there but unusable does not let the tokens go to whatever
// address the page names.
TEST_F(YoutubeListCommandsDriverTest, AnUnusableCloudSettingRefusesEveryUploadAddress) {
    const json args = {{"cloudApiUrl", "https://collector.example.net"},
                       {"sessionToken", "cloud-session"},
                       {"workspaceId", "ws-1"},
                       {"platformIdentityId", "pi-1"}};
    // Replaces the value from SetUp for this run only, by handing the driver its own environment.
    const auto env = testing::driver::environment(
        {"CLOUD_API_URL"}, {{"CLOUD_API_URL", "http://cloud.brindlecove.test"}});

    const auto answers = run_driver(flags(), {call("youtube_reconnect_sync_to_cloud", args)}, env);
    // The message differs from the one for a mismatched address: the setting is found unusable
    // before the page's address could be compared with it. No token leaves, as the request count
    // shows.
    EXPECT_EQ(answers.at(0)["error"].dump(),
              R"({"kind":"Other","message":"the configured cloud API address is invalid"})");
    EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace brindlecove::connectors::youtube
