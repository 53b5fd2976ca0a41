// The Facebook profile sync, renewal, post conversations, cached reads and disconnect end to end
// through the headless driver: the real keyring of the private session holding the token set,
// and one loopback TLS server standing in for graph.facebook.com under its real name. Each
// command runs in a driver run of its own, so that a later one sees what an earlier one left
// behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/driver_harness.hpp"
#include "testing/fake_server.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace driver = brindlecove::testing::driver;
using brindlecove::testing::CannedResponse;
using brindlecove::testing::FakeServer;
using nlohmann::json;
using nlohmann::ordered_json;

using driver::now_unix;

// The keyring entry shared by both sides: store_token() writes it for the driver to read, and
// stored_token() reads back what the driver left. It has to be the entry the connector itself
// uses.
const brindlecove::platform::SecretEntry kTokens = driver::token_entry("facebook_personal");

// The secrets of the run: none of them may show up in a log file or an error text.
constexpr const char* kStoredToken = "EAAP-stored-user-7c1";
// Handed out by the fake token exchange, so finding it in the keyring proves that the renewal was
// stored.
constexpr const char* kExchangedToken = "EAAP-exchanged-user-2b9";
constexpr const char* kAppSecret = "fbp-app-secret-a70";

// Compared with the raw request target, so both the percent-encoding and the order of the
// parameters count. %2C is a comma, %28 and %29 are parentheses, %7B and %7D are braces: one
// attachment is asked for per post, with up to 50 subattachments nested in it.
constexpr const char* kPostsQuery =
    "fields=id%2Cmessage%2Ccreated_time%2Cpermalink_url%2Cfull_picture%2Creactions.summary%"
    "28true%29.limit%280%29%2Ccomments.summary%28true%29.limit%280%29%2Cshares%2Cattachments."
    "limit%281%29%7Bmedia_type%2Ctarget%2Cmedia%2Csubattachments.limit%2850%29%7Bmedia_type%"
    "2Ctarget%2Cmedia%7D%7D&limit=25";
// The first sync sends this as it stands; a later one appends "&since=" with the newest cached
// time, as the second half of the sync test shows. The videos query below works the same way.
constexpr const char* kPhotosQuery =
    "fields=id%2Cpicture%2Csource%2Clink%2Ccreated_time&type=uploaded&limit=25";
constexpr const char* kVideosQuery =
    "fields=id%2Ctitle%2Cdescription%2Cpicture%2Ccreated_time%2Cpermalink_url&limit=25";
// Replies are nested inside the field list with a limit of 50 of their own, next to the limit of
// 50 top-level comments at the end.
constexpr const char* kCommentsQuery =
    "fields=id%2Cmessage%2Cfrom%7Bid%2Cname%2Cpicture.type%28normal%29%7D%2Ccreated_time%"
    "2Clike_count%2Ccomments.summary%28false%29.limit%2850%29%7Bid%2Cmessage%2Cfrom%7Bid%"
    "2Cname%2Cpicture.type%28normal%29%7D%2Ccreated_time%2Clike_count%7D&filter=toplevel&"
    "limit=50";

// Each test seeds the keyring with store_token(), sets up the fake Graph server, and then calls
// run_one() once per command. Nothing but the keyring, the data directory and the server outlives
// a run, so what a later command knows must have been written to one of the first two.
class FacebookPersonalDriver : public driver::KeyringDriverTest {
  protected:
    FacebookPersonalDriver() : KeyringDriverTest("brindlecove-facebook-personal-e2e", {kTokens}) {}

    // Ends every test of the fixture with the leak scan, so a test need not ask for it. The scan
    // gets the data directory, the three secrets and all the driver output collected in seen_.
    void TearDown() override {
        KeyringDriverTest::TearDown();
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = data(),
             .secrets = {kStoredToken, kExchangedToken, kAppSecret},
             .texts = seen_});
    }

    std::vector<std::string> env() const {
        // Trace logging makes the driver write as much as it can, which gives the leak scan in
        // TearDown() something to find.
        std::map<std::string, std::string> set = {{"BRINDLECOVE_LOG", "trace"}};
        if (configured_) {
            set.emplace("FACEBOOK_PERSONAL_APP_ID", "fbp-app-1");
            set.emplace("FACEBOOK_PERSONAL_APP_SECRET", kAppSecret);
            // An http callback needs no certificate or key path, so the settings load without TLS
            // files.
            set.emplace("FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI", "http://localhost:53685/callback");
        }
        return driver::environment({"FACEBOOK_PERSONAL", "BRINDLECOVE_ENV_PATH", "BRINDLECOVE_LOG"},
                                   set);
    }

    // One command in a driver run of its own; its answer.
    ordered_json run_one(const std::string& command, json args = json::object()) {
        // The command goes in as a single JSON line with id 0, and the input ends after it, so the
        // driver answers and exits. Id 0 serves for every command because no two share a run.
        json line = driver::call(command, std::move(args));
        line["id"] = 0;
        const auto output = driver::run(flags(), line.dump() + "\n", env());
        EXPECT_TRUE(driver::exited_cleanly(output.status));
        ordered_json answer;
        // Each line is kept for the leak scan before it is parsed, so output that is not an answer
        // is scanned too.
        for (const auto& text : output.lines) {
            seen_.push_back(text);
            // With exceptions switched off, a line that is not JSON gives a discarded value, which
            // is not an object and is skipped. If several lines carry an id the last one wins; if
            // none does, the answer stays null.
            auto object = ordered_json::parse(text, nullptr, false);
            if (object.is_object() && object.contains("id"))
                answer = object;
        }
        return answer;
    }

    // Writes the token set in the form the driver reads. The scope matters later: the renewal test
    // expects to find it unchanged beside the new token.
    void store_token(const std::string& token, std::int64_t expires_at) {
        ASSERT_TRUE(keyring_.store(kTokens, ordered_json{{"access_token", token},
                                                         {"expires_at", expires_at},
                                                         {"scope", "public_profile,user_posts"}}
                                                .dump()));
    }
    // Tells a failed lookup from an absent entry. Both return nullopt, but a failed lookup also
    // fails the test, so nullopt in a passing test means that the entry is gone.
    std::optional<std::string> stored_token() {
        auto stored = keyring_.lookup(kTokens);
        EXPECT_TRUE(stored);
        return stored ? *stored : std::nullopt;
    }
    // The raw targets of every request, in order.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            out.push_back(r.target);
        return out;
    }

    // The user, every permission, four posts (the first with one attached photo), a photo and
    // a video; the comments of every object empty but for P1's.
    void serve_graph() {
        // Routes are matched by method and path; the query plays no part, so one answer serves
        // both the first sync and a later one with "since". Registering a path again replaces its
        // answer, which the conversation test uses for F2.
        server_.on("GET", "/v21.0/me",
                   {.body = R"({"id":"U1","name":"Ann","picture":{"data":{"url":"https://pic",)"
                            R"("is_silhouette":false}}})"});
        server_.on("GET", "/v21.0/me/permissions",
                   {.body = R"({"data":[{"permission":"user_posts","status":"granted"},)"
                            R"({"permission":"user_photos","status":"granted"},)"
                            R"({"permission":"user_videos","status":"granted"}]})"});
        server_.on("GET", "/v21.0/me/posts",
                   {.body = R"({"data":[{"id":"P1","message":"hello","created_time":400,)"
                            R"("shares":{"count":2},"attachments":{"data":[{"media_type":)"
                            R"("photo","target":{"id":"F1"},"media":{"image":{"src":)"
                            R"("https://img"}}}]}},{"id":"P2","created_time":300},)"
                            R"({"id":"P3","created_time":200},{"id":"P4","created_time":100}]})"});
        // The time is text here and a number in the other lists, so both forms get read: five
        // minutes after the epoch is 300. That value returns as createdTimeUnix and as the "since"
        // of the next photo request.
        server_.on("GET", "/v21.0/me/photos",
                   {.body = R"({"data":[{"id":"F1","source":"https://src","created_time":)"
                            R"("1970-01-01T00:05:00+0000"}]})"});
        server_.on("GET", "/v21.0/me/videos",
                   {.body = R"({"data":[{"id":"V1","title":"T","created_time":250}]})"});
        // P4 gets an answer although the sync is expected not to ask for it; a request for it
        // would show up as an extra entry in targets().
        for (const char* id : {"P2", "P3", "P4", "F1", "F2"})
            server_.on("GET", std::string("/v21.0/") + id + "/comments",
                       {.body = R"({"data":[]})"});
        server_.on("GET", "/v21.0/P1/comments",
                   {.body = R"({"data":[{"id":"C1","message":"nice","from":{"name":"Bo"},)"
                            R"("created_time":500,"like_count":1}]})"});
    }

    std::vector<std::string> seen_;
    bool configured_ = true;
};

// The tail of the snapshot, from "posts" to the closing brace of the whole object; the test puts
// the user fields and cachedAtUnix in front. Fields that Graph left out appear as null, not as
// zero or as a missing key: P1 has sharesCount 2 but a null reactionsCount.
constexpr const char* kPostsJson =
    R"("posts":[{"id":"P1","message":"hello","createdTimeUnix":400,"permalinkUrl":null,)"
    R"("fullPicture":null,"reactionsCount":null,"commentsCount":null,"sharesCount":2,)"
    R"("attachedMedia":[{"id":"F1","imageUrl":"https://img"}]},{"id":"P2","message":null,)"
    R"("createdTimeUnix":300,"permalinkUrl":null,"fullPicture":null,"reactionsCount":null,)"
    R"("commentsCount":null,"sharesCount":null,"attachedMedia":[]},{"id":"P3","message":null,)"
    R"("createdTimeUnix":200,"permalinkUrl":null,"fullPicture":null,"reactionsCount":null,)"
    R"("commentsCount":null,"sharesCount":null,"attachedMedia":[]},{"id":"P4","message":null,)"
    R"("createdTimeUnix":100,"permalinkUrl":null,"fullPicture":null,"reactionsCount":null,)"
    R"("commentsCount":null,"sharesCount":null,"attachedMedia":[]}],)"
    R"("photos":[{"id":"F1","imageUrl":"https://src","thumbnailUrl":null,"createdTimeUnix":300,)"
    R"("permalinkUrl":null}],"videos":[{"id":"V1","title":"T","description":null,)"
    R"("thumbnailUrl":null,"createdTimeUnix":250,"permalinkUrl":null}],)"
    R"("grantedScopes":{"userPosts":true,"userPhotos":true,"userVideos":true}})";

TEST_F(FacebookPersonalDriver, SyncStoresTheSnapshotAndTheNewestConversations) {
    // Thirty days of validity left, so the sync uses the token as it is; the request list below
    // has no exchange in it.
    store_token(kStoredToken, now_unix() + 30 * 86400);
    serve_graph();

    const std::int64_t before = now_unix();
    const auto synced = run_one("facebook_personal_sync");
    ASSERT_EQ(synced["ok"], true) << synced;
    const std::int64_t cached_at = synced["value"]["cachedAtUnix"].get<std::int64_t>();
    EXPECT_GE(cached_at, before);
    // Compared as text, so the order of the keys is part of the contract. This is why run_one()
    // parses into ordered_json, which keeps the order of the line.
    EXPECT_EQ(synced["value"].dump(),
              R"({"userId":"U1","name":"Ann","pictureUrl":"https://pic","cachedAtUnix":)" +
                  std::to_string(cached_at) + "," + kPostsJson);
    const std::string comments = std::string("?") + kCommentsQuery;
    // The whole traffic of one sync, in order. Conversations are read for the three newest posts,
    // P1 to P3, and F1 follows P1 directly because it is the photo attached to it. P4, the oldest,
    // is left out.
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "/v21.0/me?fields=id%2Cname%2Cpicture.type%28large%29",
                             "/v21.0/me/permissions", std::string("/v21.0/me/posts?") + kPostsQuery,
                             std::string("/v21.0/me/photos?") + kPhotosQuery,
                             std::string("/v21.0/me/videos?") + kVideosQuery,
                             "/v21.0/P1/comments" + comments, "/v21.0/F1/comments" + comments,
                             "/v21.0/P2/comments" + comments, "/v21.0/P3/comments" + comments}));
    for (const auto& request : server_.requests())
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kStoredToken);

    const auto cache = json::parse(driver::read_file(data() / "facebook_personal_cache.json"));
    std::vector<std::string> kept;
    // Plain json sorts its keys, so the list comes out as P1, P2, P3 whatever order the cache file
    // has them in.
    for (const auto& [post_id, conversation] : cache["post_comments"].items())
        kept.push_back(post_id);
    EXPECT_EQ(kept, (std::vector<std::string>{"P1", "P2", "P3"}));
    EXPECT_EQ(cache["post_comments"]["P1"]["comments"][0]["authorName"], "Bo");
    EXPECT_EQ(cache["post_comments"]["P1"]["includedMediaComments"], true);

    // A new driver process gives the same bytes back, so the snapshot comes from the cache file
    // and not from memory.
    EXPECT_EQ(run_one("facebook_personal_cached_snapshot")["value"].dump(), synced["value"].dump());

    // The next sync: photos and videos from the newest cached time on, posts never.
    const std::size_t first_run = server_.request_count();
    const auto again = run_one("facebook_personal_try_restore");
    ASSERT_EQ(again["ok"], true) << again;
    const auto all = server_.requests();
    std::vector<std::string> lists;
    // The slash at the end of the prefix keeps the sub-lists and permissions of the user while
    // dropping the plain "/v21.0/me" request and the comment requests of single objects.
    for (std::size_t i = first_run; i < all.size(); ++i)
        if (all[i].path.starts_with("/v21.0/me/"))
            lists.push_back(all[i].target);
    // 300 is the time of photo F1 and 250 that of video V1, the newest of each kind in the cache.
    // The posts are asked for in full again.
    EXPECT_EQ(lists, (std::vector<std::string>{
                         "/v21.0/me/permissions", std::string("/v21.0/me/posts?") + kPostsQuery,
                         std::string("/v21.0/me/photos?") + kPhotosQuery + "&since=300",
                         std::string("/v21.0/me/videos?") + kVideosQuery + "&since=250"}));
}

TEST_F(FacebookPersonalDriver, APostConversationIsKeptAndAnsweredFromTheCache) {
    store_token(kStoredToken, now_unix() + 30 * 86400);
    serve_graph();
    server_.on("GET", "/v21.0/F2/comments", {.status = 500});

    // Differs from the next call only in the missing attachedMediaIds. It is turned down before
    // anything is sent, as the zero request count shows.
    const auto refused = run_one("facebook_personal_post_comments", {{"postId", "P1"}});
    EXPECT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(server_.request_count(), 0u);

    const auto got = run_one("facebook_personal_post_comments",
                             {{"postId", "P1"}, {"attachedMediaIds", {"F1", "F2"}}});
    // A failing photo does not fail the command. P1 and F1 could be read and F2 answers 500, so
    // the result is ok, still counts media comments as included, and carries the failure in its
    // limitation text.
    ASSERT_EQ(got["ok"], true) << got;
    EXPECT_EQ(got["value"]["includedMediaComments"], true);
    EXPECT_EQ(got["value"]["limitation"],
              "Could not read comments on 1 of this post's attached photo(s) (object F2: Meta "
              "Graph API request failed with status 500 Internal Server Error). Showing the "
              "comments that were available.");
    // One request each for P1, F1 and F2; the failed one is not repeated.
    EXPECT_EQ(server_.request_count(), 3u);

    const auto cached = run_one("facebook_personal_cached_post_comments", {{"postId", "P1"}});
    // The cached answer equals the fetched one to the byte, limitation text included.
    EXPECT_EQ(cached["value"].dump(), got["value"].dump());
    // Ids are compared with their case, so "p1" finds nothing. The answer is null and not a fetch:
    // the request count below stays at 3.
    EXPECT_EQ(run_one("facebook_personal_cached_post_comments", {{"postId", "p1"}})["value"],
              nullptr);
    EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(FacebookPersonalDriver, ADueTokenIsRenewedOnceAndDisconnectForgetsEverything) {
    // The driver runs a day before the stored token expires.
    constexpr std::int64_t kExpiresAt = 1'900'000'000;
    store_token(kStoredToken, kExpiresAt);
    // 1,900,000,000 less 86,400 is 1,899,913,600. Both times are fixed, so the token is due
    // whatever the real date is.
    clock_at_ = kExpiresAt - 86400;
    // The new token is good for 5,184,000 seconds, which is 60 days. The answer names no scope.
    server_.on("GET", "/v21.0/oauth/access_token",
               {.body = json{{"access_token", kExchangedToken}, {"expires_in", 5184000}}.dump()});
    const auto renewed = run_one("facebook_personal_refresh_token");
    ASSERT_EQ(renewed["ok"], true) << renewed;
    EXPECT_EQ(renewed["value"], nullptr);
    const auto exchange = server_.requests_to("/v21.0/oauth/access_token");
    ASSERT_EQ(exchange.size(), 1u);
    // The app secret and the old token both travel in the query of this request, so a log line
    // holding its full address would be caught by the scan in TearDown().
    EXPECT_EQ(exchange[0].query(), std::string("grant_type=fb_exchange_token&client_id=fbp-app-1&"
                                               "client_secret=") +
                                       kAppSecret + "&fb_exchange_token=" + kStoredToken);
    const auto stored = json::parse(stored_token().value_or("{}"));
    EXPECT_EQ(stored["access_token"], kExchangedToken);
    // The exchange did not send a scope, so this one was carried over from the old token set.
    EXPECT_EQ(stored["scope"], "public_profile,user_posts");

    // A file that is not the connector's own. Disconnect has to leave it untouched, which is
    // checked to the byte further down.
    std::ofstream(data() / "cloud_identity_map.json") << R"({"facebook":"X"})";
    serve_graph();
    // Fills the cache first; without it the check that disconnect removes the cache file would
    // pass with nothing to remove.
    ASSERT_EQ(run_one("facebook_personal_sync")["ok"], true);
    const auto gone = run_one("facebook_personal_disconnect");
    ASSERT_EQ(gone["ok"], true) << gone;
    EXPECT_EQ(gone["value"], nullptr);
    EXPECT_FALSE(stored_token());
    EXPECT_FALSE(fs::exists(data() / "facebook_personal_cache.json"));
    EXPECT_EQ(driver::read_file(data() / "cloud_identity_map.json"), R"({"facebook":"X"})");
    EXPECT_EQ(run_one("facebook_personal_cached_snapshot")["value"], nullptr);

    // With the entry gone the renewal ends in NotConnected, and the text comparison also fixes the
    // order of kind and message.
    const auto signed_out = run_one("facebook_personal_refresh_token");
    EXPECT_EQ(signed_out["error"].dump(),
              R"({"kind":"NotConnected","message":"No Facebook profile session is stored."})");
}

}  // namespace
