// The four paged lists: their requests, answer records and mappings, the status mapping of the
// list request, and the first-page cache in youtube_extras_cache.json.

#include "connectors/youtube/lists.hpp"

#include <barrier>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using types::YoutubeErrorKind;

// Every cache stamp and age below is counted from this second, so a slot's age is simply the
// number subtracted from it.
constexpr std::int64_t kNow = 1'800'000'000;
// The reader's own detail follows this prefix in the message, so the tests check the prefix and
// the detail separately.
constexpr std::string_view kParseFailure = "failed to parse the YouTube Data API response: ";

// Reads in binary mode so that two snapshots compare byte for byte, without newline translation. A
// file that can't be opened gives an empty string instead of an error.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets a fresh directory, server, clock and secret backend, so no slot or sign-in
// carries over from one test to the next.
class ListsTest : public ::testing::Test {
  protected:
    // Optional, so that SetUp can install the services once the backend exists and TearDown can
    // remove them while the other members are still alive.
    std::optional<runtime::ScopedServices> services_;

    void SetUp() override {
        // Installed before the tokens are saved, because save_tokens is given no backend of its
        // own to write to.
        services_.emplace(runtime::Services{.secrets = backend_});
        // A fatal failure here makes the framework skip the test body, so no test runs without a
        // stored sign-in.
        ASSERT_TRUE(store::save_tokens({"access-1", "refresh-1", 4'000'000'000, "scope"}));
    }
    void TearDown() override { services_.reset(); }

    fs::path extras_file() const { return dir_ / "youtube_extras_cache.json"; }
    // value() throws when the load gives no value, so a cache that can't be read fails the test
    // instead of passing for empty slots.
    types::YoutubeExtrasCache extras() const { return cache::load_extras(dir_.path()).value(); }

    std::shared_ptr<testing::MemorySecretBackend> backend_ =
        std::make_shared<testing::MemorySecretBackend>();
    testing::FakeServer server_;
    // Built from server_, which therefore has to be declared above it: members are initialised in
    // the order of their declaration.
    support::http::ClientFactory http_ = server_.client_factory();
    // No test moves this clock. Slots are aged by writing an older stamp into the file, or by
    // passing a separate clock.
    testing::FakeClock clock_{kNow};
    TempDir dir_{"brindlecove-yt-lists"};
};

// ---- Requests and mappings ----

TEST_F(ListsTest, PlaylistsAreAskedForWithTheirQueryAndMapped) {
    // The three items step through the fallbacks. PL1 offers "high" and "default" and gets "h1".
    // PL2 has a null "medium", so "default" gives "d2". PL3 has an empty thumbnails object and
    // ends with null. A missing description turns into an empty string, while a missing item count
    // or publishing time stays null.
    server_.on("GET", "/youtube/v3/playlists", {.body = R"({"nextPageToken":"P2","items":[
        {"id":"PL1","snippet":{"title":"One","description":"d","publishedAt":"2024-01-01T00:00:00Z",
          "thumbnails":{"default":{"url":"d1"},"high":{"url":"h1"}}},"contentDetails":{"itemCount":7}},
        {"id":"PL2","snippet":{"title":"Two","thumbnails":{"medium":null,"default":{"url":"d2"}}},
          "contentDetails":{}},
        {"id":"PL3","snippet":{"title":"Three","thumbnails":{}}}]})"});

    // The space in the token shows the query encoding: it is sent as "+", and the comma inside
    // "part" as "%2C".
    auto page = flow::get_playlists(dir_.path(), "tok en", http_, clock_);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(
        support::json::to_text(*page),
        R"({"items":[)"
        R"({"playlistId":"PL1","title":"One","description":"d","thumbnailUrl":"h1","itemCount":7,"publishedAt":"2024-01-01T00:00:00Z"},)"
        R"({"playlistId":"PL2","title":"Two","description":"","thumbnailUrl":"d2","itemCount":null,"publishedAt":null},)"
        R"({"playlistId":"PL3","title":"Three","description":"","thumbnailUrl":null,"itemCount":null,"publishedAt":null}],)"
        R"("nextPageToken":"P2"})");
    // A single request also shows that the stored access token was used directly, with no other
    // call to this server before it.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target,
              "/youtube/v3/playlists?part=snippet%2CcontentDetails&mine=true&maxResults=25"
              "&pageToken=tok+en");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
    // The request is not conditional, which fits the status test below, where a 304 counts as a
    // failure and not as "unchanged".
    EXPECT_EQ(requests[0].header("If-None-Match"), std::nullopt);
}

TEST_F(ListsTest, LikedVideosReadTheirViewCountAsACountOrNull) {
    // The API sends counts as strings, and each item tries one spelling. A leading plus is
    // accepted, so "+12" gives 12. The largest unsigned 64-bit value still fits, and one more than
    // that overflows to null. A sign without digits, a minus, an exponent, a trailing space and an
    // empty string give null too, without failing the page.
    server_.on("GET", "/youtube/v3/videos", {.body = R"({"items":[
        {"id":"a","snippet":{"title":"A","channelTitle":"C","publishedAt":"p",
          "thumbnails":{"medium":{"url":"m"},"default":{"url":"d"}}},"statistics":{"viewCount":"1234"}},
        {"id":"b","snippet":{"title":"B"},"statistics":{"viewCount":"+12"}},
        {"id":"c","snippet":{"title":"C"},"statistics":{"viewCount":"18446744073709551615"}},
        {"id":"d","snippet":{"title":"D"},"statistics":{"viewCount":"18446744073709551616"}},
        {"id":"e","snippet":{"title":"E"},"statistics":{"viewCount":"-1"}},
        {"id":"f","snippet":{"title":"F"},"statistics":{"viewCount":"1e3"}},
        {"id":"g","snippet":{"title":"G"},"statistics":{"viewCount":"12 "}},
        {"id":"h","snippet":{"title":"H"},"statistics":{"viewCount":""}},
        {"id":"i","snippet":{"title":"I"},"statistics":{"viewCount":"+"}},
        {"id":"j","snippet":{"title":"J"},"statistics":{}},
        {"id":"k","snippet":{"title":"K"}}]})"});

    auto page = flow::get_liked_videos(dir_.path(), "x", http_, clock_);
    ASSERT_TRUE(page) << page.error().message;
    // Has to stop the test on a mismatch, since the checks below index up to item 10.
    ASSERT_EQ(page->items.size(), 11u);
    // With no "high" thumbnail, "medium" is taken before "default".
    EXPECT_EQ(
        support::json::to_text(page->items[0]),
        R"({"videoId":"a","title":"A","channelTitle":"C","thumbnailUrl":"m","publishedAt":"p","viewCount":1234})");
    // An item without "statistics" still maps. Its missing publishing time becomes an empty string
    // here, whereas a playlist reports null.
    EXPECT_EQ(
        support::json::to_text(page->items[10]),
        R"({"videoId":"k","title":"K","channelTitle":"","thumbnailUrl":null,"publishedAt":"","viewCount":null})");
    // In the order of the items above, a to k: only the first three hold a count.
    const std::vector<std::optional<std::uint64_t>> expected = {1234, 12, UINT64_MAX, {}, {}, {},
                                                                {},   {}, {},         {}, {}};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(page->items[i].view_count, expected[i]) << page->items[i].video_id;
    EXPECT_EQ(page->next_page_token, std::nullopt);
    EXPECT_EQ(
        server_.requests().at(0).target,
        "/youtube/v3/videos?part=snippet%2Cstatistics&myRating=like&maxResults=25&pageToken=x");
}

TEST_F(ListsTest, SubscriptionsNameTheSubscribedChannelInTheAnswersOrder) {
    // Zed comes before Amy although the request asks for alphabetical order, so a mapping that
    // sorted again would fail here. The ids are read from resourceId. A null description becomes
    // an empty string, and null thumbnails give a null URL.
    server_.on("GET", "/youtube/v3/subscriptions", {.body = R"({"items":[
        {"snippet":{"title":"Zed","description":null,"resourceId":{"channelId":"UCz"},
          "thumbnails":{"high":{"url":"h"},"default":{"url":"d"}}}},
        {"snippet":{"title":"Amy","description":"about","publishedAt":"2020-05-05T00:00:00Z",
          "resourceId":{"kind":"youtube#channel","channelId":"UCa"},"thumbnails":null}}]})"});

    auto page = flow::get_subscriptions(dir_.path(), "", http_, clock_);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(
        support::json::to_text(*page),
        R"({"items":[)"
        R"({"channelId":"UCz","title":"Zed","description":"","thumbnailUrl":"h","subscribedAt":""},)"
        R"({"channelId":"UCa","title":"Amy","description":"about","thumbnailUrl":null,"subscribedAt":"2020-05-05T00:00:00Z"}],)"
        R"("nextPageToken":null})");
    // The empty page token is sent as it is.
    EXPECT_EQ(server_.requests().at(0).target,
              "/youtube/v3/subscriptions?part=snippet&mine=true&maxResults=25&order=alphabetical"
              "&pageToken=");
}

TEST_F(ListsTest, ActivityKeepsOnlyUploadsThatNameTheirVideo) {
    // Of the six activities only v1 and v3 survive. The type is compared with its case, so
    // "Upload" is dropped, and so are uploads without contentDetails or without an "upload" object
    // inside it. These are left out silently, but an "upload" object that lacks its videoId fails
    // the page, as the test of broken records shows.
    server_.on("GET", "/youtube/v3/activities", {.body = R"({"nextPageToken":"N","items":[
        {"snippet":{"type":"like","title":"liked"},"contentDetails":{"like":{}}},
        {"snippet":{"type":"upload","title":"First","channelTitle":"Ch","publishedAt":"t1",
          "thumbnails":{"medium":{"url":"m"},"default":{"url":"d"}}},
          "contentDetails":{"upload":{"videoId":"v1"}}},
        {"snippet":{"type":"Upload","title":"case"},"contentDetails":{"upload":{"videoId":"v2"}}},
        {"snippet":{"type":"upload","title":"no details"}},
        {"snippet":{"type":"upload","title":"no upload"},"contentDetails":{"bulletin":{}}},
        {"snippet":{"type":"upload","title":"Second"},"contentDetails":{"upload":{"videoId":"v3"}}}]})"});

    auto page = flow::get_subscription_activity(dir_.path(), "p", http_, clock_);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(
        support::json::to_text(*page),
        R"({"items":[)"
        R"({"videoId":"v1","channelTitle":"Ch","title":"First","thumbnailUrl":"m","publishedAt":"t1"},)"
        R"({"videoId":"v3","channelTitle":"","title":"Second","thumbnailUrl":null,"publishedAt":""}],)"
        R"("nextPageToken":"N"})");
    EXPECT_EQ(server_.requests().at(0).target,
              "/youtube/v3/activities?part=snippet%2CcontentDetails&home=true&maxResults=25"
              "&pageToken=p");
}

TEST_F(ListsTest, NextPageTokenCountsOnlyAsAString) {
    // A token of the wrong type is read as no token, where a wrong type in other fields fails the
    // page. The answers without "items" also show that a missing list counts as an empty one.
    for (const char* answer : {R"({"nextPageToken":null})", R"({"nextPageToken":5})", R"({})",
                               R"({"items":[],"nextPageToken":["x"]})"}) {
        // A server per answer keeps the routes apart, and the page token "p" keeps each call away
        // from the first-page slot.
        testing::FakeServer server;
        server.on("GET", "/youtube/v3/activities", {.body = answer});
        auto page =
            flow::get_subscription_activity(dir_.path(), "p", server.client_factory(), clock_);
        ASSERT_TRUE(page) << answer << ": " << page.error().message;
        EXPECT_EQ(support::json::to_text(*page), R"({"items":[],"nextPageToken":null})") << answer;
    }
    // Activities of other kinds only: an empty page that still leads on.
    server_.on("GET", "/youtube/v3/activities",
               {.body = R"({"items":[{"snippet":{"type":"subscription","title":"s"}}],
                            "nextPageToken":"more"})"});
    // A caller can't take an empty page for the end of the list: here the filter removed the only
    // item, and the token still has to be passed on.
    auto page = flow::get_subscription_activity(dir_.path(), "p", http_, clock_);
    ASSERT_TRUE(page);
    EXPECT_EQ(support::json::to_text(*page), R"({"items":[],"nextPageToken":"more"})");
}

// One broken item fails the whole page, whatever list it is in.
TEST_F(ListsTest, AnAnswerThatBreaksItsRecordsFailsTheWholePage) {
    struct Case {
        const char* path;
        const char* body;
        const char* names;  // part of the reader's message
    };
    // Some of these sit close to input that is accepted. A null "items" fails although a missing
    // one does not, and a numeric viewCount fails although an unreadable string only gives null. A
    // "like" activity without a title fails even though the filter would have dropped it, so the
    // records are read before they are filtered.
    const Case cases[] = {
        {"/youtube/v3/playlists", R"({"items":null})", "sequence"},
        {"/youtube/v3/playlists", R"({"items":[{"snippet":{"title":"t"}}]})", "`id`"},
        {"/youtube/v3/playlists", R"({"items":[{"id":"a"}]})", "`snippet`"},
        {"/youtube/v3/playlists", R"({"items":[{"id":"a","snippet":{}}]})", "`title`"},
        {"/youtube/v3/playlists",
         R"({"items":[{"id":"a","snippet":{"title":"t"},"contentDetails":{"itemCount":-1}}]})",
         "u64"},
        {"/youtube/v3/playlists",
         R"({"items":[{"id":"a","snippet":{"title":"t"},"contentDetails":{"itemCount":2.5}}]})",
         "u64"},
        {"/youtube/v3/playlists",
         R"({"items":[{"id":"a","snippet":{"title":"t","thumbnails":{"high":{}}}}]})", "`url`"},
        {"/youtube/v3/videos",
         R"({"items":[{"id":"a","snippet":{"title":"t"},"statistics":{"viewCount":5}}]})",
         "string"},
        {"/youtube/v3/subscriptions", R"({"items":[{"snippet":{"title":"t"}}]})", "`resourceId`"},
        {"/youtube/v3/subscriptions", R"({"items":[{"snippet":{"title":"t","resourceId":{}}}]})",
         "`channelId`"},
        {"/youtube/v3/subscriptions",
         R"({"items":[{"snippet":{"title":"t","description":3,"resourceId":{"channelId":"c"}}}]})",
         "string"},
        {"/youtube/v3/activities",
         R"({"items":[{"snippet":{"type":"upload","title":"t"},"contentDetails":{"upload":{}}}]})",
         "`videoId`"},
        {"/youtube/v3/activities", R"({"items":[{"snippet":{"type":"like"}}]})", "`title`"},
        {"/youtube/v3/activities", R"({"items":[{"snippet":{"type":1,"title":"t"}}]})", "string"},
        {"/youtube/v3/activities", "not json", ""},
        {"/youtube/v3/activities", "[]", "struct ActivitiesListResponse"},
    };
    for (const Case& c : cases) {
        testing::FakeServer server;
        server.on("GET", c.path, {.body = c.body});
        const auto http = server.client_factory();
        const std::string path = c.path;
        // The four calls return different page types, so only their errors are gathered here. It
        // starts out as a success, and an answer that is wrongly accepted leaves it so and trips
        // the assertion below.
        std::expected<void, types::YoutubeError> result;
        // All the calls pass no page token. That is the path that saves a slot, which gives the
        // final check on the cache file its meaning.
        if (path.ends_with("playlists")) {
            auto page = flow::get_playlists(dir_.path(), std::nullopt, http, clock_);
            if (!page)
                result = std::unexpected(page.error());
        } else if (path.ends_with("videos")) {
            auto page = flow::get_liked_videos(dir_.path(), std::nullopt, http, clock_);
            if (!page)
                result = std::unexpected(page.error());
        } else if (path.ends_with("subscriptions")) {
            auto page = flow::get_subscriptions(dir_.path(), std::nullopt, http, clock_);
            if (!page)
                result = std::unexpected(page.error());
        } else {
            auto page = flow::get_subscription_activity(dir_.path(), std::nullopt, http, clock_);
            if (!page)
                result = std::unexpected(page.error());
        }
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error().kind, YoutubeErrorKind::Network) << c.body;
        EXPECT_THAT(result.error().message, StartsWith(std::string(kParseFailure))) << c.body;
        // For "not json" the expected part is empty and matches any message, so that case rests on
        // the prefix alone.
        EXPECT_THAT(result.error().message, HasSubstr(c.names)) << c.body;
    }
    // No slot was touched by any of them.
    EXPECT_FALSE(fs::exists(extras_file()));
}

// A refused request must not sign the user out: even after the 401 and 403 answers, the stored
// tokens are still expected to be there.
TEST_F(ListsTest, StatusesMapToTheListErrorsAndLeaveTheSignInStored) {
    struct Case {
        testing::CannedResponse answer;
        YoutubeErrorKind kind;
        std::string message;
    };
    // The wait is added to the message only when Retry-After can be read as a whole number of
    // seconds. Otherwise the plain sentence is used and the kind stays the same.
    const std::string limited = "Rate limited by the provider.";
    const std::string limited30 = "Rate limited by the provider. Retry after 30 seconds.";
    // For Retry-After, a leading plus and surrounding spaces still give 30, while a date, a
    // negative number, a lone plus and a non-ASCII character give no wait. That last literal is
    // split because a hex escape would otherwise swallow the "0" after it. The 500 answer carries
    // a valid list body to show that the status is judged before the body.
    const std::vector<Case> cases = {
        {{.status = 401},
         YoutubeErrorKind::AuthorizationRequired,
         "YouTube access was denied. Please reconnect."},
        {{.status = 403, .body = "{}"},
         YoutubeErrorKind::AuthorizationRequired,
         "YouTube access was denied. Please reconnect."},
        {{.status = 429, .headers = {{"Retry-After", "30"}}},
         YoutubeErrorKind::RateLimited,
         limited30},
        {{.status = 429, .headers = {{"Retry-After", "+30"}}},
         YoutubeErrorKind::RateLimited,
         limited30},
        {{.status = 429, .headers = {{"Retry-After", " 30 "}}},
         YoutubeErrorKind::RateLimited,
         limited30},
        {{.status = 429, .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
         YoutubeErrorKind::RateLimited,
         limited},
        {{.status = 429, .headers = {{"Retry-After", "-5"}}},
         YoutubeErrorKind::RateLimited,
         limited},
        {{.status = 429, .headers = {{"Retry-After", "+"}}},
         YoutubeErrorKind::RateLimited,
         limited},
        {{.status = 429,
          .headers = {{"Retry-After",
                       "3\xC3\xA9"
                       "0"}}},
         YoutubeErrorKind::RateLimited,
         limited},
        {{.status = 429}, YoutubeErrorKind::RateLimited, limited},
        {{.status = 500, .body = R"({"items":[]})"},
         YoutubeErrorKind::Network,
         "YouTube Data API request failed with status 500 Internal Server Error"},
        {{.status = 304},
         YoutubeErrorKind::Network,
         "YouTube Data API request failed with status 304 Not Modified"},
    };
    for (const Case& c : cases) {
        testing::FakeServer server;
        server.on("GET", "/youtube/v3/playlists", c.answer);
        // Passing a page token makes each case send a request, whatever the first-page slot holds.
        auto page = flow::get_playlists(dir_.path(), "later", server.client_factory(), clock_);
        ASSERT_FALSE(page) << c.message;
        EXPECT_EQ(page.error().kind, c.kind) << c.message;
        EXPECT_EQ(page.error().message, c.message);
    }
    auto stored = store::load_tokens();
    // Two separate questions: whether the load worked, and whether it found any tokens.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->access_token, "access-1");
}

TEST_F(ListsTest, WithoutAReachableServerTheCallFailsAsNetwork) {
    auto unreachable = server_.client_factory();
    // Sends the calls to a local port where no listener is expected, so the connection itself
    // fails and no status ever arrives.
    unreachable.route_all_to("127.0.0.1", 1);
    auto page = flow::get_liked_videos(dir_.path(), std::nullopt, unreachable, clock_);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind, YoutubeErrorKind::Network);
    // Only the prefix is compared, since the text after it comes from the transport and can differ
    // between systems.
    EXPECT_THAT(page.error().message, StartsWith("failed to reach the YouTube Data API: "));
}

// ---- The first-page cache ----

TEST_F(ListsTest, AFirstPageIsServedFromTheCacheForLessThanTenMinutes) {
    // The server knows only "new" and the slot only "old", so the id in a page tells where it came
    // from.
    server_.on("GET", "/youtube/v3/playlists",
               {.body = R"({"items":[{"id":"new","snippet":{"title":"New"}}]})"});
    // Overwrites the whole cache file with one playlist page of the given stamp. A failed
    // assertion in here leaves only the lambda, and the test goes on.
    auto cached_at = [&](std::int64_t stamp) {
        types::YoutubeExtrasCache extras;
        extras.playlists_first_page = types::YoutubeCachedPage<types::YoutubePlaylist>{
            {{{"old", "Old", "", std::nullopt, std::nullopt, std::nullopt}}, "NEXT"}, stamp};
        ASSERT_TRUE(cache::save_extras(dir_.path(), extras));
    };

    // 599 seconds old, and stamped in the future: answered from the slot, nothing requested.
    for (std::int64_t stamp : {kNow - 599, kNow + 5000}) {
        cached_at(stamp);
        // An age of 599 seconds is below the limit of 600, and a stamp 5000 seconds ahead gives a
        // negative age, which is below it as well.
        auto page = flow::get_playlists(dir_.path(), std::nullopt, http_, clock_);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->items.at(0).playlist_id, "old");
        EXPECT_EQ(page->next_page_token, "NEXT");
    }
    EXPECT_EQ(server_.request_count(), 0u);

    // Its next page is always asked for, and leaves the slot alone.
    cached_at(kNow - 10);
    // Comparing the raw bytes also catches a rewrite that would change nothing but the stamp.
    const std::string before = read_file(extras_file());
    // The slot is only 10 seconds old here, so it is the page token, not the age, that forces the
    // request.
    ASSERT_TRUE(flow::get_playlists(dir_.path(), "NEXT", http_, clock_));
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_EQ(read_file(extras_file()), before);

    // 600 seconds old: fetched again, and the slot takes the new page with the answer's time.
    cached_at(kNow - 600);
    // At exactly 600 seconds the slot is no longer fresh: the limit itself counts as expired.
    auto page = flow::get_playlists(dir_.path(), std::nullopt, http_, clock_);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->items.at(0).playlist_id, "new");
    // The count runs through the whole test: one request for "NEXT" and one for this refetch.
    EXPECT_EQ(server_.request_count(), 2u);
    // Without a token the parameter is left out entirely, unlike the empty token, which is sent as
    // "pageToken=".
    EXPECT_EQ(server_.requests().back().target,
              "/youtube/v3/playlists?part=snippet%2CcontentDetails&mine=true&maxResults=25");
    const auto slot = extras().playlists_first_page;
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->cached_at_unix, kNow);
    EXPECT_EQ(slot->page, *page);
}

// The sign-in is checked before the slot. Otherwise someone who has disconnected would still be
// shown the cached subscriptions.
TEST_F(ListsTest, NoStoredSignInFailsEvenWithAFreshSlot) {
    types::YoutubeExtrasCache extras;
    // Stamped with the current time, so the slot can't be passed over for its age.
    extras.subscriptions_first_page =
        types::YoutubeCachedPage<types::YoutubeSubscription>{{}, kNow};
    ASSERT_TRUE(cache::save_extras(dir_.path(), extras));
    ASSERT_TRUE(store::delete_tokens());

    auto page = flow::get_subscriptions(dir_.path(), std::nullopt, http_, clock_);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), (types::YoutubeError{YoutubeErrorKind::NotConnected,
                                                 "No YouTube session is stored."}));
    EXPECT_EQ(server_.request_count(), 0u);
}

// A stale page is not offered as a substitute: the caller gets the error, and the file stays as it
// was for a later attempt.
TEST_F(ListsTest, AFailedRefetchKeepsTheStaleSlot) {
    types::YoutubeExtrasCache extras;
    // At 5000 seconds the slot is well past the limit, so the call has to go to the server.
    extras.liked_videos_first_page =
        types::YoutubeCachedPage<types::YoutubeLikedVideo>{{{}, "stale"}, kNow - 5000};
    ASSERT_TRUE(cache::save_extras(dir_.path(), extras));
    const std::string before = read_file(extras_file());
    server_.on("GET", "/youtube/v3/videos", {.status = 503});

    auto page = flow::get_liked_videos(dir_.path(), std::nullopt, http_, clock_);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message,
              "YouTube Data API request failed with status 503 Service Unavailable");
    EXPECT_EQ(read_file(extras_file()), before);
}

TEST_F(ListsTest, AnUnwritableCacheFailsTheCallAndTheNextCallFetchesAgain) {
    { std::ofstream(dir_ / "file") << "x"; }
    // A regular file stands where a parent directory would be needed, so creating this directory
    // fails whatever the user's permissions are.
    const fs::path data_dir = dir_ / "file" / "data";
    server_.on("GET", "/youtube/v3/subscriptions", {.body = R"({"items":[]})"});

    // The request count rises with each call. The page is fetched first and the save fails
    // afterwards, and the second call finds nothing kept from the first.
    for (int call = 1; call <= 2; ++call) {
        auto page = flow::get_subscriptions(data_dir, std::nullopt, http_, clock_);
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().kind, YoutubeErrorKind::Other);
        EXPECT_THAT(page.error().message, StartsWith("failed to create cache directory: "));
        EXPECT_EQ(server_.request_count(), static_cast<std::size_t>(call));
    }
}

// Saving the answer after the disconnect would put the old account's list back on disk, so the
// call has to notice that the sign-in went away while it was waiting.
TEST_F(ListsTest, AFirstPageOvertakenByADisconnectIsNotSaved) {
    // The user disconnects while Google is still answering the first page.
    server_.on("GET", "/youtube/v3/playlists", [this](const testing::RecordedRequest&) {
        // Runs inside the handler, that is, after the request was sent and before its answer
        // exists. EXPECT is used because ASSERT can't return from a lambda that yields a value.
        EXPECT_TRUE(flow::disconnect(dir_.path()));
        return testing::CannedResponse{.body = R"({"items":[]})"};
    });
    auto page = flow::get_playlists(dir_.path(), std::nullopt, http_, clock_);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind, YoutubeErrorKind::NotConnected);
    // The call must fail and also write nothing: a file left here would outlive the disconnect.
    EXPECT_FALSE(fs::exists(extras_file()));
}

// Every list replaces only its own member, also when the lists save at the same moment.
TEST_F(ListsTest, ListsSavedAtTheSameTimeKeepEachOthersPages) {
    const char* empty = R"({"items":[]})";
    server_.on("GET", "/youtube/v3/playlists", {.body = empty});
    server_.on("GET", "/youtube/v3/videos", {.body = empty});
    server_.on("GET", "/youtube/v3/subscriptions", {.body = empty});
    server_.on("GET", "/youtube/v3/activities", {.body = empty});
    types::YoutubeExtrasCache seeded;
    // No list owns this member. It is seeded to show that a list's save carries over what it did
    // not change.
    seeded.creator_analytics = types::YoutubeCreatorAnalytics::unavailable("a", "b", "r", kNow);
    ASSERT_TRUE(cache::save_extras(dir_.path(), seeded));

    constexpr int kRounds = 20;
    // Lets all four threads into a round together so that their saves overlap. Each thread has to
    // arrive in every round, because one that left early would keep the others waiting forever.
    std::barrier start(4);
    // One element per thread, so the threads can write without a lock. The main thread reads them
    // only after the joins.
    std::vector<std::string> failures(4);
    auto run = [&](int which) {
        for (int round = 0; round < kRounds; ++round) {
            // Each round finds its slot stale, so each call fetches and saves.
            testing::FakeClock clock(kNow + round * 1000);
            start.arrive_and_wait();
            bool ok = false;
            switch (which) {
                case 0:
                    ok = flow::get_playlists(dir_.path(), std::nullopt, http_, clock).has_value();
                    break;
                case 1:
                    ok =
                        flow::get_liked_videos(dir_.path(), std::nullopt, http_, clock).has_value();
                    break;
                case 2:
                    ok = flow::get_subscriptions(dir_.path(), std::nullopt, http_, clock)
                             .has_value();
                    break;
                default:
                    ok = flow::get_subscription_activity(dir_.path(), std::nullopt, http_, clock)
                             .has_value();
            }
            // Recorded and not asserted, so the thread stays in the loop and keeps arriving at the
            // barrier.
            if (!ok)
                failures[which] = "call failed";
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(run, i);
    for (auto& t : threads)
        t.join();
    for (const auto& failure : failures)
        EXPECT_EQ(failure, "");

    const auto stored = extras();
    // The stamp of the final round: 19 steps of 1000 seconds, so kNow + 19000.
    const std::int64_t last = kNow + (kRounds - 1) * 1000;
    // If one list's save overwrote another's from an older copy of the file, a page would be
    // missing here or would carry an earlier stamp below.
    ASSERT_TRUE(stored.playlists_first_page && stored.liked_videos_first_page &&
                stored.subscriptions_first_page && stored.subscription_activity_first_page);
    EXPECT_EQ(stored.playlists_first_page->cached_at_unix, last);
    EXPECT_EQ(stored.liked_videos_first_page->cached_at_unix, last);
    EXPECT_EQ(stored.subscriptions_first_page->cached_at_unix, last);
    EXPECT_EQ(stored.subscription_activity_first_page->cached_at_unix, last);
    EXPECT_EQ(stored.creator_analytics, seeded.creator_analytics);
    // Four lists times 20 rounds make 80 requests, so no round was answered from a slot and each
    // one really led to a save.
    EXPECT_EQ(server_.request_count(), 4u * kRounds);
}

}  // namespace
}  // namespace brindlecove::connectors::youtube
