// The Page sync and post conversation commands end to end through the headless driver: Page
// tokens placed in the session's real keyring, one loopback TLS server standing in for
// graph.facebook.com, and facebook_cache.json in the driver's data directory.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/keyring_limit.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using brindlecove::testing::RecordedRequest;
using brindlecove::testing::driver::call;
using brindlecove::testing::driver::error;
using brindlecove::testing::driver::read_file;
using brindlecove::testing::driver::run_driver;
using brindlecove::testing::driver::TempDir;
using brindlecove::testing::driver::value;
using nlohmann::json;

// The fixture stores and clears its tokens under this service name, so the sync tests pass only
// while the driver looks its tokens up under the same name.
constexpr const char* kPageService = "com.brindlecove.desktop.facebook_page";
// The two tokens differ so that an Authorization header shows which Page's entry was read. Both
// begin with EAAP, the text the first test searches for in request targets.
constexpr const char* kPageToken = "EAAP-driver-page-token-77";
constexpr const char* kOtherToken = "EAAP-driver-page-token-55";

// Compared byte for byte with the raw request target, so both the field order and the
// percent-encoding are pinned: %2C is a comma, %28 and %29 are the parentheses.
constexpr const char* kProfileQuery =
    "fields=id%2Cname%2Cusername%2Cpicture.type%28large%29%2Cfollowers_count%2Cfan_count%"
    "2Clink";

// Builds a page holding one post whose id and day both come from the page number: page 4 gives id
// 77_4 dated 2024-03-04, so later pages hold newer posts. The day is written after a literal 0, so
// page must stay a single digit.
std::string posts_page(int page, bool more) {
    std::string body = R"({"data":[{"id":"77_)" + std::to_string(page) +
                       R"(","message":"post","created_time":"2024-03-0)" + std::to_string(page) +
                       R"(T12:00:00+0000"}])";
    // With more set, the body offers the cursor "cur" plus the page number and a next link. The
    // outer brace is still open here and is closed by the return in both cases.
    if (more)
        body += R"(,"paging":{"cursors":{"after":"cur)" + std::to_string(page) +
                R"("},"next":"https://graph.facebook.com/next"})";
    return body + "}";
}

// Works on the session's real keyring, which outlives the process, so tokens are cleared before
// and after each test. The cache file lives in a temporary directory that belongs to the fixture
// object.
class FacebookPageSyncDriver : public ::testing::Test {
  protected:
    // Clearing comes first so that entries left by an interrupted run cannot affect the test. The
    // data directory has to exist before seed() runs, because an output stream does not create
    // directories.
    void SetUp() override {
        clear_tokens();
        fs::create_directories(data());
        // The page id appears twice, in the account name after "page_token:" and inside the stored
        // JSON beside the token.
        ASSERT_TRUE(keyring_.store({kPageService, "page_token:77"},
                                   json{{"page_id", "77"}, {"access_token", kPageToken}}.dump()));
        ASSERT_TRUE(keyring_.store({kPageService, "page_token:55"},
                                   json{{"page_id", "55"}, {"access_token", kOtherToken}}.dump()));
    }
    // The scan covers the data directory and the answers gathered in seen_. It can still read the
    // directory here because dir_ is destroyed after TearDown.
    void TearDown() override {
        clear_tokens();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(), .secrets = {kPageToken, kOtherToken}, .texts = seen_});
    }
    void clear_tokens() {
        // Results are ignored, so a failed clear does not stop the loop. The bare "page_token"
        // account is cleared too, although SetUp stores nothing under it.
        for (const char* account : {"page_token", "page_token:77", "page_token:55"})
            (void)keyring_.clear({kPageService, account});
    }

    fs::path data() const { return dir_.path() / "data"; }
    json cache_file() const { return json::parse(read_file(data() / "facebook_cache.json")); }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // content is written out before a later run() starts the driver.
    void seed(const json& cache) const {
        std::ofstream(data() / "facebook_cache.json", std::ios::binary) << cache.dump();
    }

    // Runs the driver on a batch of calls and returns the answers keyed by each call's position,
    // starting at 0. Repeated runs within a test share the same data directory, which is how a
    // later run sees what an earlier one cached.
    std::map<int, json> run(const std::vector<json>& calls) {
        auto answers = run_driver<json>(brindlecove::testing::driver::route_to(
                                            server_, {"--data-dir", data().string(), "--config-dir",
                                                      (dir_.path() / "config").string()}),
                                        calls,
                                        brindlecove::testing::driver::environment(
                                            {"FACEBOOK", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"},
                                            {{"BRINDLECOVE_LOG", "trace"}}));
        for (const auto& [id, answer] : answers)
            seen_.push_back(answer.dump());
        return answers;
    }

    // The default answer has a fan_count but no followers_count. The route is registered by path
    // alone; the query is checked separately on the recorded requests.
    void serve_profile(CannedResponse answer = {.body = R"({"id":"77","name":"Page 77",)"
                                                        R"("fan_count":3})"}) {
        server_.on("GET", "/v21.0/77", std::move(answer));
    }

    // A post in the form the cache writes it.
    static json post(const std::string& id, int time, json message) {
        // Missing values are written as explicit nulls because the tests compare whole JSON
        // values, where a null and an absent key are different. Taking message as json lets a
        // caller pass nullptr.
        return {{"id", id},
                {"message", std::move(message)},
                {"createdTimeUnix", time},
                {"permalinkUrl", nullptr},
                {"fullPicture", nullptr},
                {"reactionsCount", nullptr},
                {"commentsCount", nullptr},
                {"sharesCount", nullptr},
                {"attachedMedia", json::array()}};
    }
    // The posts are already newest first, B at 20 before A at 10. The time 42 is far from any real
    // clock value, so a rewritten cachedAtUnix would show.
    static json cached_record() {
        return {{"pageId", "77"},
                {"name", "Old"},
                {"username", nullptr},
                {"pictureUrl", nullptr},
                {"followersCount", nullptr},
                {"fanCount", nullptr},
                {"link", nullptr},
                {"posts", json::array({post("B", 20, "old B"), post("A", 10, nullptr)})},
                {"cachedAtUnix", 42},
                {"syncState", {{"state", "ok"}}}};
    }

    brindlecove::platform::linux_layer::SecretServiceBackend keyring_{
        brindlecove::testing::kKeyringLimit};
    TempDir dir_{"brindlecove-fb-sync-e2e"};
    FakeServer server_;
    // Grows over all runs of one test and is searched for both tokens in TearDown.
    std::vector<std::string> seen_;
};

TEST_F(FacebookPageSyncDriver, SyncAccountReadsProfileAndPostsWithThePageToken) {
    serve_profile();
    server_.on("GET", "/v21.0/77/posts", [](const RecordedRequest& r) {
        // The text "&after=cur" is 10 characters long, so the digits start at at + 10. A query
        // with after=cur2 asks for page 3, and one without a cursor asks for page 1.
        const auto at = r.query().find("&after=cur");
        const int page = at == std::string::npos ? 1 : std::stoi(r.query().substr(at + 10)) + 1;
        // Another page is offered each time, so the reading ends only if the sync stops by itself.
        return CannedResponse{.body = posts_page(page, true)};
    });
    const auto answers = run({call("facebook_sync_account", {{"pageId", "77"}})});
    const json record = value(answers, 0);
    EXPECT_EQ(record["pageId"], "77");
    EXPECT_EQ(record["fanCount"], 3);
    EXPECT_EQ(record["syncState"], json({{"state", "ok"}}));
    // Four pages of one post each, sorted newest first: 77_4 leads and 77_1 comes last, whose
    // 2024-03-01T12:00:00+0000 is 1,709,294,400 in Unix seconds.
    ASSERT_EQ(record["posts"].size(), 4u);
    EXPECT_EQ(record["posts"][0]["id"], "77_4");
    EXPECT_EQ(record["posts"][3]["createdTimeUnix"], 1'709'294'400);
    EXPECT_EQ(cache_file()["accounts"]["77"], record);

    const auto requests = server_.requests();
    // One profile read and four posts reads. The cursor cur4 handed out by the fourth page is not
    // followed.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].target, std::string("/v21.0/77?") + kProfileQuery);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].path, "/v21.0/77/posts");
        const std::string query = requests[i].query();
        EXPECT_TRUE(query.starts_with("fields=id%2Cmessage%2Ccreated_time")) << query;
        // Request 1 has no cursor, and request i carries the cursor from the page before it, so
        // request 4 ends in cur3.
        if (i == 1)
            EXPECT_TRUE(query.ends_with("&limit=25")) << query;
        else
            EXPECT_TRUE(query.ends_with("&limit=25&after=cur" + std::to_string(i - 1))) << query;
    }
    // The token must travel in the header and stay out of the URL.
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kPageToken);
        EXPECT_EQ(r.target.find("EAAP"), std::string::npos);
    }
}

TEST_F(FacebookPageSyncDriver, FailuresAreRecordedInTheRecord) {
    // No token for 88: a placeholder.
    auto answers = run({call("facebook_sync_account", {{"pageId", "88"}})});
    EXPECT_EQ(error(answers, 0),
              json({{"kind", "PageTokenUnavailable"},
                    {"message",
                     "No Facebook Page access token is stored yet for Page id 88. Run a full "
                     "Facebook sync first so this Page can be discovered, then try again."}}));
    // The failure is saved even though the cache held no record for 88. A cachedAtUnix of 0 goes
    // with the empty name and posts, since nothing has been fetched.
    const json placeholder = cache_file()["accounts"]["88"];
    EXPECT_EQ(placeholder["name"], "");
    EXPECT_EQ(placeholder["cachedAtUnix"], 0);
    EXPECT_EQ(placeholder["posts"], json::array());
    EXPECT_EQ(placeholder["syncState"]["state"], "failed");
    EXPECT_EQ(placeholder["syncState"]["kind"], "PageTokenUnavailable");

    // A refused profile: the record keeps its posts and time.
    seed({{"accounts", {{"77", cached_record()}}}});
    serve_profile({.status = 401, .body = R"({"error":{"message":"bad","code":190}})"});
    answers = run({call("facebook_sync_account", {{"pageId", "77"}})});
    EXPECT_EQ(error(answers, 0)["kind"], "PageTokenInvalid");
    json kept = cache_file()["accounts"]["77"];
    EXPECT_EQ(kept["syncState"]["kind"], "PageTokenInvalid");
    // The sync state is the one part allowed to change, so it is removed from both sides before
    // the rest is compared, including the name "Old" and the time 42.
    kept.erase("syncState");
    json expected = cached_record();
    expected.erase("syncState");
    EXPECT_EQ(kept, expected);
}

TEST_F(FacebookPageSyncDriver, PostsMergeWithTheCacheAndAFailedPostsReadKeepsThem) {
    seed({{"accounts", {{"77", cached_record()}}}});
    serve_profile();
    // The profile read succeeds and the posts read fails, so the new name is expected beside the
    // old posts, and the call still counts as a success.
    server_.on("GET", "/v21.0/77/posts", {.status = 503});
    auto answers = run({call("facebook_sync_page", {{"pageId", "77"}})});
    const json page = value(answers, 0);
    // The facebook_sync_page answer leaves out syncState, while the cached record checked below
    // does hold it.
    EXPECT_FALSE(page.contains("syncState"));
    EXPECT_EQ(page["name"], "Page 77");
    EXPECT_EQ(page["posts"], cached_record()["posts"]);
    EXPECT_EQ(cache_file()["accounts"]["77"]["syncState"], json({{"state", "ok"}}));

    // Registering the path again replaces the 503 answer. B returns with the same time and a new
    // message, and C is new and has no message.
    server_.on("GET", "/v21.0/77/posts",
               {.body = R"({"data":[{"id":"B","message":"new B","created_time":20},)"
                        R"({"id":"C","created_time":30}]})"});
    answers = run({call("facebook_sync_account", {{"pageId", "77"}})});
    std::vector<std::string> order;
    for (const auto& post : value(answers, 0)["posts"])
        order.push_back(post["id"].get<std::string>() + "/" +
                        (post["message"].is_null() ? "" : post["message"].get<std::string>()));
    // C at 30 leads, B at 20 carries the fetched message, and A at 10 survives from the cache. A
    // null message prints as nothing after the slash.
    EXPECT_EQ(order, (std::vector<std::string>{"C/", "B/new B", "A/"}));
}

TEST_F(FacebookPageSyncDriver, PostCommentsMergesPhotosAndIsCached) {
    server_.on("GET", "/v21.0/p1/comments",
               {.body = R"({"data":[{"id":"c2","message":"post copy","created_time":20},)"
                        R"({"id":"c3","created_time":30}]})"});
    server_.on("GET", "/v21.0/ph1/comments",
               {.body = R"({"data":[{"id":"c2","message":"photo copy","created_time":20},)"
                        R"({"id":"c1","created_time":10}]})"});
    // A photo that cannot be read does not fail the call; it is counted and quoted in the
    // limitation text.
    server_.on("GET", "/v21.0/ph2/comments",
               {.status = 400, .body = R"({"error":{"message":"Unsupported get request"}})"});
    const auto answers = run({
        call("facebook_post_comments", {{"pageId", "77"},
                                        {"postId", "p1"},
                                        {"attachedMediaIds", json::array({"ph1", "ph2"})}}),
        call("facebook_post_comments", {{"pageId", "77"}, {"postId", "p1"}}),
    });
    const json thread = value(answers, 0);
    std::vector<std::string> order;
    for (const auto& comment : thread["comments"])
        order.push_back(comment["id"]);
    // Comments run oldest first, c1 at 10 to c3 at 30, the reverse of posts. c2 arrives from both
    // the post and the photo and is kept once, with the post's copy.
    EXPECT_EQ(order, (std::vector<std::string>{"c1", "c2", "c3"}));
    EXPECT_EQ(thread["comments"][1]["message"], "post copy");
    EXPECT_EQ(thread["includedMediaComments"], true);
    EXPECT_EQ(thread["limitation"],
              "Could not read comments on 1 of this post's attached photo(s) (object ph2: Meta "
              "Graph API request failed (400 Bad Request): Unsupported get request). Showing the "
              "comments that were available.");
    // The second call leaves out attachedMediaIds and is refused. An empty array is accepted as an
    // argument, as the p9 call below shows by getting as far as the network.
    EXPECT_EQ(answers.at(1)["ok"], false);

    // A second run over the same data directory must return the very thread the first run answered
    // with.
    const auto cached =
        run({call("facebook_cached_post_comments", {{"postId", "p1"}}),
             call("facebook_post_comments",
                  {{"pageId", "77"}, {"postId", "p9"}, {"attachedMediaIds", json::array()}})});
    EXPECT_EQ(value(cached, 0), thread);
    EXPECT_EQ(error(cached, 1)["kind"], "Network");  // the fake knows no p9
}

// The conversation is answered only once the sync has asked for its profile (so after the
// sync began) and is saved while the profile's answer is still held back.
TEST_F(FacebookPageSyncDriver, ASlowSyncAndAConversationKeepEachOthersChanges) {
    // The promise is shared because it cannot be copied, while the handler that captures it may
    // be. It can be set once, so a second profile request would make set_value throw.
    auto profile_asked = std::make_shared<std::promise<void>>();
    std::shared_future<void> asked = profile_asked->get_future().share();
    // The promise is set before the answer is returned, so the two-second delay is the time in
    // which the conversation has to be fetched and saved.
    server_.on("GET", "/v21.0/77", [profile_asked](const RecordedRequest&) {
        profile_asked->set_value();
        return CannedResponse{.body = R"({"id":"77","name":"Page 77"})",
                              .delay = std::chrono::milliseconds(2000)};
    });
    server_.on("GET", "/v21.0/77/posts", {.body = R"({"data":[{"id":"x","created_time":1}]})"});
    server_.on("GET", "/v21.0/p5/comments", [asked](const RecordedRequest&) {
        // The limit keeps the test from hanging if the profile is never requested; the comments
        // are then answered anyway.
        asked.wait_for(std::chrono::seconds(20));
        return CannedResponse{.body = R"({"data":[{"id":"c","created_time":1}]})"};
    });
    const auto answers = run({
        call("facebook_sync_account", {{"pageId", "77"}}),
        call("facebook_post_comments",
             {{"pageId", "55"}, {"postId", "p5"}, {"attachedMediaIds", json::array()}}),
    });
    value(answers, 0);
    value(answers, 1);
    const json cache = cache_file();
    // If the sync wrote back the cache as it stood when it began, p5 would be missing here.
    EXPECT_TRUE(cache["accounts"].contains("77"));
    EXPECT_TRUE(cache["post_comments"].contains("p5"));
    std::vector<std::string> order;
    for (const auto& r : server_.requests())
        order.push_back(r.path);
    // The profile and comments requests may arrive in either order, so only the last place is
    // fixed: posts are asked for after the delayed profile answer.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back(), "/v21.0/77/posts");
    EXPECT_EQ(server_.requests_to("/v21.0/p5/comments").at(0).header("Authorization"),
              std::string("Bearer ") + kOtherToken);
}

}  // namespace
