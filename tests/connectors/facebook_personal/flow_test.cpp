// Post conversations and the full sync: what is read in which order, what is merged and kept,
// and what is written.

#include "connectors/facebook_personal/flow.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include "connectors/all.hpp"
#include "connectors/commands/local_account_clear.hpp"
#include "connectors/facebook_personal/cache.hpp"
#include "connectors/framework/registry.hpp"
#include "fixture.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::facebook_personal::flow {
namespace {

using brindlecove::testing::CannedResponse;
using testing::kNow;
using types::FacebookPersonalCache;
using types::FacebookPersonalErrorKind;
using types::FacebookPersonalPost;

constexpr const char* kPostComments = "/v21.0/P1/comments";
constexpr const char* kPhotoA = "/v21.0/A/comments";
constexpr const char* kPhotoB = "/v21.0/B/comments";

// Wraps comma-separated comment objects in Graph's list envelope; an empty string gives a valid
// empty list, `{"data":[]}`.
std::string comments(const std::string& items) {
    return R"({"data":[)" + items + "]}";
}

class FacebookPersonalFlowTest : public testing::FacebookPersonalTest {
  protected:
    void SetUp() override {
        FacebookPersonalTest::SetUp();
        // Thirty days ahead of the fake clock, so these tests start with a token that has not
        // expired.
        store_tokens(kNow + 30 * 86400);
    }
    FacebookPersonalCache cached() const { return cache::load(dir_.path()).value(); }
    void save(const FacebookPersonalCache& cache) const {
        // A failed ASSERT here returns from this helper alone; the test that called it is marked
        // failed but runs on.
        ASSERT_TRUE(cache::save(dir_.path(), cache));
    }
    static types::FacebookPersonalPostComments conversation(const std::string& post_id,
                                                            std::int64_t at) {
        return {.post_id = post_id, .cached_at_unix = at};
    }
    // The requested paths in the order the server recorded them, without their queries, so one
    // comparison checks order, number and the absence of extra requests.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            out.push_back(r.path);
        return out;
    }
};

TEST_F(FacebookPersonalFlowTest, AConversationMergesThePostsAndThePhotosComments) {
    // The comment "dup" is served by both the post and photo A with different texts, which shows
    // whose copy wins the merge.
    server_.on("GET", kPostComments,
               {.body = comments(R"({"id":"c2","created_time":20},{"id":"dup","created_time":5,)"
                                 R"("message":"post"})")});
    server_.on("GET", kPhotoA,
               {.body = comments(R"({"id":"c1","created_time":10},{"id":"dup","created_time":5,)"
                                 R"("message":"photo"})")});
    // One unreadable photo does not fail the conversation. It is reported in `limitation`, while
    // the comments of the post and of photo A are still returned.
    server_.on("GET", kPhotoB, {.status = 500});
    auto got = sync_post_conversation_now(dir_.path(), "P1", {"A", "B"}, http_, clock_);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(got->included_media_comments);
    EXPECT_EQ(got->limitation,
              "Could not read comments on 1 of this post's attached photo(s) (object B: Meta Graph "
              "API request failed with status 500 Internal Server Error). Showing the comments "
              "that were available.");
    // Four comments arrive and three remain, since the two "dup" entries share an id and the
    // post's copy is kept. They are sorted oldest first: dup at 5, c1 at 10, c2 at 20, although
    // the server listed c2 first.
    ASSERT_EQ(got->comments.size(), 3u);
    EXPECT_EQ(got->comments[0].id, "dup");
    EXPECT_EQ(got->comments[0].message, "post");
    EXPECT_EQ(got->comments[1].id, "c1");
    EXPECT_EQ(got->comments[2].id, "c2");
    EXPECT_EQ(got->cached_at_unix, kNow);
    EXPECT_EQ(paths(), (std::vector<std::string>{kPostComments, kPhotoA, kPhotoB}));

    // Kept: answered again without a request; another letter case is another post.
    const std::size_t before = server_.request_count();
    EXPECT_EQ(cached_post_comments(dir_.path(), "P1"), *got);
    // The inner optional is what is empty here: a post that is not cached is a successful answer
    // without a value, not an error, and `value()` would throw on an error.
    EXPECT_FALSE(cached_post_comments(dir_.path(), "p1").value());
    EXPECT_EQ(server_.request_count(), before);
}

TEST_F(FacebookPersonalFlowTest, AFailedPostReadFailsTheConversationAndWritesNothing) {
    server_.on("GET", kPostComments, {.status = 401});
    auto got = sync_post_conversation_now(dir_.path(), "P1", {"A"}, http_, clock_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, FacebookPersonalErrorKind::AuthorizationRequired);
    // The post is read before its photos, so after its refusal photo A is not requested at all.
    EXPECT_EQ(paths(), (std::vector<std::string>{kPostComments}));
    // A 401 on a comment read reports that authorization is required but leaves the token in
    // place; a refusal of the profile read deletes it.
    EXPECT_TRUE(stored_tokens());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "facebook_personal_cache.json"));

    // Without photos: one read, no media comments, no limitation; the cache keeps the rest.
    FacebookPersonalCache before;
    before.profile = types::FacebookPersonalProfile{.user_id = "U1", .name = "Ann"};
    before.post_comments["P1"] = conversation("P1", 1);
    before.post_comments["P2"] = conversation("P2", 1);
    save(before);
    server_.on("GET", kPostComments, {.body = comments("")});
    got = sync_post_conversation_now(dir_.path(), "P1", {}, http_, clock_);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->included_media_comments);
    EXPECT_FALSE(got->limitation);
    // Comparing the whole cache with a copy that differs in P1 alone proves that saving one
    // conversation leaves the profile and P2 untouched.
    auto after = before;
    after.post_comments["P1"] = *got;
    EXPECT_EQ(cached(), after);
}

TEST_F(FacebookPersonalFlowTest, TheListsMergeByIdNewestFirstAndKeepSixty) {
    // The old posts take the even times 0 to 118 and the fresh ones the odd times 61 to 119, so no
    // two distinct posts tie and the expected order is exact.
    std::vector<FacebookPersonalPost> old_posts;
    for (int i = 0; i < 60; ++i)
        old_posts.push_back({.id = "o" + std::to_string(i), .created_time_unix = i * 2});
    std::vector<FacebookPersonalPost> fresh;
    for (int i = 0; i < 30; ++i)
        fresh.push_back({.id = "f" + std::to_string(i), .created_time_unix = i * 2 + 61});
    // Repeats the id and time of the newest old post with a new message: the merge must let the
    // fresh copy replace the old one instead of listing both.
    fresh.push_back({.id = "o59", .message = "new", .created_time_unix = 118});
    auto merged = merge_personal_posts(old_posts, fresh);
    ASSERT_EQ(merged.size(), 60u);
    EXPECT_EQ(merged.front().id, "f29");
    EXPECT_EQ(merged[1].id, "o59");
    EXPECT_EQ(merged[1].message, "new");
    // The times 60 to 119 are 60 consecutive values, 30 even ones from the old list and 30 odd
    // ones from the fresh list, so the cut falls just below 60.
    EXPECT_EQ(merged.back().created_time_unix, 60);  // the 60 newest of 90
    // Equal times keep the order of insertion.
    auto ties = merge_personal_photos({{.id = "a", .created_time_unix = 1}},
                                      {{.id = "b", .created_time_unix = 1}});
    // The cached list goes in before the fresh one, so on a tie the cached photo comes first.
    EXPECT_EQ(ties.at(0).id, "a");
    EXPECT_EQ(ties.at(1).id, "b");
}

TEST_F(FacebookPersonalFlowTest, TheFullSyncReadsInOrderAndMergesWithTheCache) {
    FacebookPersonalCache before;
    // The photos are cached with the older one first, so that the `since` check below tells the
    // newest time apart from the first entry's time.
    before.profile = types::FacebookPersonalProfile{
        .user_id = "U1",
        .name = "Old",
        .posts = {{.id = "p0", .created_time_unix = 1}},
        .photos = {{.id = "f0", .created_time_unix = 40}, {.id = "f1", .created_time_unix = 50}},
        .videos = {{.id = "v0", .created_time_unix = 30}}};
    before.post_comments["old"] = conversation("old", 1);
    save(before);
    serve_user();
    // Served out of time order, with a photo attached to p1 alone, so the conversation reads
    // reveal both their ordering and where a post's photos are read.
    server_.on("GET", testing::kPosts,
               {.body = R"({"data":[{"id":"p1","created_time":10,"attachments":{"data":[)"
                        R"({"media_type":"photo","target":{"id":"A"}}]}},)"
                        R"({"id":"p2","created_time":20},{"id":"p3","created_time":5}]})"});
    server_.on("GET", testing::kVideos, {.status = 500});
    for (const char* path : {"/v21.0/p1/comments", "/v21.0/p3/comments", kPhotoA})
        server_.on("GET", path, {.body = comments("")});
    server_.on("GET", "/v21.0/p2/comments", {.status = 503});

    auto profile = fetch_full_details_with_valid_token(dir_.path(), http_, clock_);
    ASSERT_TRUE(profile) << profile.error().message;
    // The profile and the permissions come first, then the three lists, then the conversations
    // from the newest post to the oldest: p2 at 20, p1 at 10 with its photo A, p3 at 5. The
    // failures of the videos and of p2's comments do not stop the later reads. The cached p0 is
    // not in the fresh list, and its comments are not requested.
    EXPECT_EQ(paths(),
              (std::vector<std::string>{testing::kMe, testing::kPermissions, testing::kPosts,
                                        testing::kPhotos, testing::kVideos, "/v21.0/p2/comments",
                                        "/v21.0/p1/comments", kPhotoA, "/v21.0/p3/comments"}));
    // Posts are read without a lower time bound even though p0 is cached, while photos and videos
    // ask from the newest cached time: 50 out of 40 and 50, and 30.
    EXPECT_EQ(server_.requests_to(testing::kPosts).at(0).query().find("since"), std::string::npos);
    EXPECT_NE(server_.requests_to(testing::kPhotos).at(0).query().find("&since=50"),
              std::string::npos);
    EXPECT_NE(server_.requests_to(testing::kVideos).at(0).query().find("&since=30"),
              std::string::npos);
    EXPECT_EQ(profile->name, "Ann");
    // Three fresh posts plus p0, which came from the cache.
    EXPECT_EQ(profile->posts.size(), 4u);
    EXPECT_EQ(profile->posts.front().id, "p2");
    EXPECT_EQ(profile->videos, before.profile->videos);  // the failed read keeps the cached list
    EXPECT_EQ(profile->cached_at_unix, kNow);
    EXPECT_EQ(profile->granted_scopes, (types::FacebookPersonalScopeStatus{true, true, true}));
    const FacebookPersonalCache after = cached();
    EXPECT_EQ(after.profile, *profile);
    // A kept conversation survives even though its post is in neither the cached nor the fresh
    // list.
    EXPECT_TRUE(after.post_comments.contains("old"));
    EXPECT_TRUE(after.post_comments.contains("p1"));
    EXPECT_TRUE(after.post_comments.contains("p3"));
    EXPECT_FALSE(after.post_comments.contains("p2"));  // its read failed
    EXPECT_TRUE(after.post_comments.at("p1").included_media_comments);
}

TEST_F(FacebookPersonalFlowTest, WithoutPermissionsNothingIsReadAndTheCacheIsCarried) {
    FacebookPersonalCache before;
    before.profile = types::FacebookPersonalProfile{
        .user_id = "U1", .name = "Old", .posts = {{.id = "p0"}, {.id = "p1"}}};
    before.post_comments["p0"] = conversation("p0", 1);
    save(before);
    server_.on("GET", testing::kMe, {.body = R"({"id":"U1","name":"Ann"})"});
    // An empty permission list means nothing was granted, so the sync ends its reading after two
    // requests. The lists and conversations of the same user are carried over instead of being
    // replaced by empty ones.
    server_.on("GET", testing::kPermissions, {.body = R"({"data":[]})"});
    auto profile = fetch_full_details_with_valid_token(dir_.path(), http_, clock_);
    ASSERT_TRUE(profile);
    EXPECT_EQ(server_.request_count(), 2u);
    EXPECT_EQ(profile->posts, before.profile->posts);
    EXPECT_EQ(profile->granted_scopes, types::FacebookPersonalScopeStatus{});
    EXPECT_EQ(cached().post_comments, before.post_comments);
}

TEST_F(FacebookPersonalFlowTest, ACacheOfAnotherUserContributesNothing) {
    FacebookPersonalCache before;
    // The cached user id differs from the U1 the server answers. Its photo time 9 must not become
    // a `since` bound either, or the new user's older photos would be skipped.
    before.profile = types::FacebookPersonalProfile{
        .user_id = "OTHER", .name = "X", .photos = {{.id = "f", .created_time_unix = 9}}};
    before.post_comments["x"] = conversation("x", 1);
    save(before);
    serve_user();
    auto profile = fetch_full_details_with_valid_token(dir_.path(), http_, clock_);
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->photos.empty());
    EXPECT_EQ(server_.requests_to(testing::kPhotos).at(0).query().find("since"), std::string::npos);
    EXPECT_TRUE(cached().post_comments.empty());
}

TEST_F(FacebookPersonalFlowTest, AConversationSavedDuringTheSyncSurvivesItsSave) {
    serve_user();
    // While the sync reads its posts, a conversation of another post is saved.
    server_.on("GET", testing::kPosts, [&](const brindlecove::testing::RecordedRequest&) {
        // The handler runs in the middle of the sync, so the sync has to merge with the cache as
        // it is when saving, not with what it held at the start. EXPECT is used because ASSERT
        // needs a function returning void, and this one returns the response.
        EXPECT_TRUE(cache::update(dir_.path(), [](FacebookPersonalCache& cache) {
            cache.post_comments["side"] = conversation("side", 3);
        }));
        return CannedResponse{.body = R"({"data":[]})"};
    });
    ASSERT_TRUE(fetch_full_details_with_valid_token(dir_.path(), http_, clock_));
    EXPECT_TRUE(cached().post_comments.contains("side"));
}

TEST_F(FacebookPersonalFlowTest, OnlyTheProfileOrPermissionsRefusalDeletesTheToken) {
    save(FacebookPersonalCache{.profile = types::FacebookPersonalProfile{.user_id = "U1"}});
    serve_user();
    // A refusal of one content list counts as a failed read of that list: the sync still succeeds
    // and the token stays.
    server_.on("GET", testing::kPosts, {.status = 401});
    ASSERT_TRUE(fetch_full_details_with_valid_token(dir_.path(), http_, clock_));
    EXPECT_TRUE(stored_tokens());

    server_.on("GET", testing::kMe, {.status = 401});
    // Taken after the first sync, which rewrote the cache, so the comparison below covers just the
    // refused one.
    const auto kept = cached();
    auto refused = fetch_full_details_with_valid_token(dir_.path(), http_, clock_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FacebookPersonalErrorKind::AuthorizationRequired);
    EXPECT_EQ(refused.error().message, "Facebook access was denied. Please reconnect.");
    EXPECT_FALSE(stored_tokens());
    EXPECT_EQ(cached(), kept);
}

TEST_F(FacebookPersonalFlowTest, AFailedSaveIsOtherAndLeavesTheFile) {
    serve_user();
    // A regular file stands where the data directory should be, so the directory cannot be
    // created. All reads are served, which leaves the save as the step that fails.
    std::ofstream(dir_.path() / "blocker") << "x";
    auto failed = full_refresh_and_cache_profile("tok", dir_.path() / "blocker", http_, clock_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FacebookPersonalErrorKind::Other);
    EXPECT_TRUE(failed.error().message.starts_with("failed to create cache directory: "))
        << failed.error().message;
}

// Local account data cleared while a sync waits for Graph: the sync stores no cache afterwards
// and answers that the profile is no longer connected; nothing of it is left.
TEST_F(FacebookPersonalFlowTest, ASyncOvertakenByTheClearingOfLocalAccountDataStoresNothing) {
    save(FacebookPersonalCache{.profile = types::FacebookPersonalProfile{.user_id = "U1"}});
    serve_user();
    // Starts with a made-up failure, so an empty list afterwards proves both that the handler ran
    // and that the clearing reported no failures.
    std::vector<commands::LocalAccountClearFailure> cleared = {{"not", "run"}};
    // The clearing happens while the sync waits for its posts, after the profile and the
    // permissions were read with a token that was still stored.
    server_.on("GET", testing::kPosts, [&](const brindlecove::testing::RecordedRequest&) {
        cleared = commands::clear_local_account_data(
            nullptr, {}, framework::registry::ConnectorRegistry{}, dir_.path(),
            commands::process_account_data_services(connectors::all()));
        return CannedResponse{.body = R"({"data":[]})"};
    });
    auto overtaken = fetch_full_details_with_valid_token(dir_.path(), http_, clock_);
    EXPECT_TRUE(cleared.empty());
    ASSERT_FALSE(overtaken);
    EXPECT_EQ(overtaken.error().kind, FacebookPersonalErrorKind::NotConnected);
    // Had the sync saved its result anyway, the file would be back after the clearing.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "facebook_personal_cache.json"));
    EXPECT_FALSE(stored_tokens());
}

TEST_F(FacebookPersonalFlowTest, DisconnectForgetsTheTokenThenTheFile) {
    save(FacebookPersonalCache{.profile = types::FacebookPersonalProfile{.user_id = "U1"}});
    ASSERT_TRUE(disconnect(dir_.path()));
    EXPECT_FALSE(stored_tokens());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "facebook_personal_cache.json"));
    // Disconnecting again with neither token nor file left succeeds, so callers may repeat it.
    EXPECT_TRUE(disconnect(dir_.path()));

    store_tokens(kNow + 30 * 86400);
    save(FacebookPersonalCache{.profile = types::FacebookPersonalProfile{.user_id = "U1"}});
    // With the secret store refusing to clear, the cache file must still be there: the token is
    // removed first, and a failure there ends the disconnect before the file is touched.
    secrets_->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "boom"});
    auto failed = disconnect(dir_.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FacebookPersonalErrorKind::Other);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "facebook_personal_cache.json"));
}

}  // namespace
}  // namespace brindlecove::connectors::facebook_personal::flow
