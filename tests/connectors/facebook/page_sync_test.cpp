// One Page's sync and the post conversations over an in-memory secret store, a loopback
// graph.facebook.com and a scratch data directory: what each outcome records in the cache, the
// post merge, and which failures mark a Page token invalid.

#include "connectors/facebook/page_sync.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/graph_fixture.hpp"
#include "connectors/facebook/store.hpp"

namespace brindlecove::connectors::facebook::flow {
namespace {

using testing::CannedResponse;
using types::FacebookErrorKind;
using types::FacebookKind;
using types::FacebookPageKind;
using types::FacebookPost;

constexpr const char* kPageToken = "EAAP-page-token-77";
// The fixed clock value differs from the times seeded below, 123, 5 and 7, so a cached time shows
// whether an entry was rewritten.
constexpr std::int64_t kNow = 1'750'000'000;

// Leaving out the message stores an empty string, not an absent value, which matters where whole
// posts are compared.
FacebookPost post(std::string id, std::int64_t time, std::string message = "") {
    FacebookPost p;
    p.id = std::move(id);
    p.created_time_unix = time;
    p.message = std::move(message);
    return p;
}

// Each post gets the message "fresh", which tells a fetched post from a cached one. Ids are
// inserted without JSON escaping, so they must not contain quotes or backslashes.
std::string posts_body(const std::vector<std::pair<std::string, std::int64_t>>& posts) {
    std::string items;
    for (const auto& [id, time] : posts)
        items += std::string(items.empty() ? "" : ",") + R"({"id":")" + id +
                 R"(","message":"fresh","created_time":)" + std::to_string(time) + "}";
    return R"({"data":[)" + items + "]}";
}

// Adds a fixed clock and Page 77 helpers to GraphFixture. No token is stored by default, so a test
// that expects a sync to reach the server must call store_token() first.
class PageSyncTest : public GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        clock_.set_unix_seconds(kNow);
    }

    // The page id is both the key and part of the saved value. A failed ASSERT here returns from
    // this helper alone; the calling test carries on.
    void store_token(const std::string& page_id) {
        ASSERT_TRUE(store::save_page_token_for(page_id, {page_id, kPageToken}));
    }
    void serve_profile(CannedResponse answer = {.body = R"({"id":"77","name":"Page 77",)"
                                                        R"("followers_count":9})"}) {
        server_.on("GET", "/v21.0/77", std::move(answer));
    }
    void seed(const types::FacebookCache& cache) { ASSERT_TRUE(cache::save(dir(), cache)); }
    // Builds a new copy on each call, so a test can seed one and later compare against another. By
    // default B is at 20 and A at 10, newest first, with the cached time 123.
    types::FacebookAccountRecord cached_record(int old_posts_time = 10) {
        types::FacebookAccountRecord record;
        record.page_id = "77";
        record.name = "Old name";
        record.posts = {post("B", old_posts_time * 2), post("A", old_posts_time)};
        record.cached_at_unix = 123;
        return record;
    }
    api::Result<types::FacebookAccountRecord> sync() {
        return sync_account(dir(), "77", server_.client_factory(), clock_);
    }
};

TEST_F(PageSyncTest, ASuccessfulSyncStoresTheRecordWithMergedPosts) {
    store_token("77");
    serve_profile();
    // B is already cached at time 20 and comes back with a new message; C is new.
    server_.on("GET", "/v21.0/77/posts", {.body = posts_body({{"B", 20}, {"C", 30}})});
    types::FacebookCache before;
    before.accounts["77"] = cached_record();
    // Seeded so that the test can show a one-Page sync leaving the other parts of the cache as
    // they were.
    before.managed_pages = {{"77", "Page 77", std::nullopt, std::nullopt, std::nullopt}};
    seed(before);

    auto record = sync();
    ASSERT_TRUE(record) << record.error().message;
    std::vector<std::string> ids;
    for (const auto& p : record->posts)
        ids.push_back(p.id + "/" + p.message.value_or(""));
    // Sorted by time, C at 30, B at 20, A at 10. B holds the fetched text, and A, missing from the
    // answer, stays with its empty message.
    EXPECT_EQ(ids, (std::vector<std::string>{"C/fresh", "B/fresh", "A/"}));
    EXPECT_EQ(record->name, "Page 77");
    EXPECT_EQ(record->followers_count, 9u);
    EXPECT_EQ(record->cached_at_unix, kNow);
    EXPECT_EQ(record->sync_state, types::AccountSyncState(types::SyncOk{}));
    const auto cache = cache::load(dir()).value();
    // The returned record and the saved one must be equal in full, including the sync state and
    // the time.
    EXPECT_EQ(cache.accounts.at("77"), *record);
    EXPECT_EQ(cache.managed_pages, before.managed_pages);
    for (const auto& r : server_.requests()) {
        EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kPageToken);
        EXPECT_EQ(r.target.find(kPageToken), std::string::npos);
    }
}

TEST_F(PageSyncTest, WithoutATokenTheCacheGainsAFailedPlaceholder) {
    auto record = sync();
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(),
              (types::FacebookError{
                  FacebookPageKind::PageTokenUnavailable,
                  "No Facebook Page access token is stored yet for Page id 77. Run a full "
                  "Facebook sync first so this Page can be discovered, then try again."}));
    const auto cache = cache::load(dir()).value();
    // The failed sync creates this entry, since nothing was seeded. The time of the failure goes
    // into the sync state as kNow, while cached_at_unix stays 0.
    const auto& placeholder = cache.accounts.at("77");
    EXPECT_EQ(placeholder.page_id, "77");
    EXPECT_EQ(placeholder.name, "");
    EXPECT_TRUE(placeholder.posts.empty());
    EXPECT_EQ(placeholder.cached_at_unix, 0);
    EXPECT_EQ(placeholder.sync_state, types::AccountSyncState(types::SyncFailed{
                                          "PageTokenUnavailable", record.error().message, kNow}));
    // The token is looked up before anything is sent, so a missing one costs no request.
    EXPECT_EQ(server_.request_count(), 0u);
}

// Only a refusal of the profile read marks the Page token invalid; every other failure is
// recorded as it is, and the record keeps its profile, posts and time.
TEST_F(PageSyncTest, AFailedProfileReadChangesOnlyTheSyncState) {
    struct Case {
        CannedResponse answer;
        FacebookKind kind;
    };
    // A refusal is recognised by status or by body: 403 is enough with no body, and a 400 counts
    // because its error code is 190. A 200 without a name, or one whose body is cut short, is
    // recorded as Network.
    const Case cases[] = {
        {{.status = 401, .body = R"({"error":{"message":"x","code":190}})"},
         FacebookPageKind::PageTokenInvalid},
        {{.status = 403}, FacebookPageKind::PageTokenInvalid},
        {{.status = 400, .body = R"({"error":{"message":"expired","code":190}})"},
         FacebookPageKind::PageTokenInvalid},
        {{.status = 429, .headers = {{"Retry-After", "30"}}}, FacebookErrorKind::RateLimited},
        {{.status = 503, .body = "<html>"}, FacebookErrorKind::Network},
        {{.status = 200, .body = R"({"id":"77"})"}, FacebookErrorKind::Network},
        {{.status = 200, .body = R"({"id":"77","name":"P")", .cut_body = true},
         FacebookErrorKind::Network},
    };
    store_token("77");
    for (const auto& c : cases) {
        // Each case has its own server, so sync_account is called directly with that server's
        // client factory instead of through sync().
        testing::FakeServer server;
        server.on("GET", "/v21.0/77", c.answer);
        types::FacebookCache before;
        before.accounts["77"] = cached_record();
        // Seeded again for each case because the previous one left its failure in the record.
        seed(before);
        auto record = sync_account(dir(), "77", server.client_factory(), clock_);
        ASSERT_FALSE(record) << c.answer.status;
        EXPECT_EQ(record.error().kind, c.kind) << record.error().message;
        if (c.kind == FacebookPageKind::PageTokenInvalid) {
            // The same text is expected for all three refusals, whatever message the server's
            // answer carried.
            EXPECT_EQ(record.error().message,
                      "The Page access token for id 77 was rejected by Facebook. Ask a Page admin "
                      "to grant this Facebook user a role on the Page, then run a full Facebook "
                      "sync again.");
        }
        // Starting from an untouched copy and changing one field proves that the name, posts and
        // time 123 survive. The state stores the kind by name, with the message returned to the
        // caller and the clock's time.
        auto expected = cached_record();
        expected.sync_state =
            types::SyncFailed{std::string(types::kind_name(c.kind)), record.error().message, kNow};
        EXPECT_EQ(cache::load(dir()).value().accounts.at("77"), expected) << c.answer.status;
    }
}

TEST_F(PageSyncTest, AFailedPostsReadKeepsTheCachedPosts) {
    store_token("77");
    serve_profile();
    // A failed posts read is not a failed sync: the state must still be SyncOk, with the posts
    // equal to the cached ones.
    server_.on("GET", "/v21.0/77/posts", {.status = 500});
    types::FacebookCache before;
    before.accounts["77"] = cached_record();
    seed(before);
    auto record = sync();
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->posts, cached_record().posts);
    EXPECT_EQ(record->sync_state, types::AccountSyncState(types::SyncOk{}));
}

// Of 151 posts passed in, 150 have distinct ids, because old99 is in both lists. The newest 100
// are the 50 new ones and then old99 down to old50.
TEST_F(PageSyncTest, MergeKeepsTheNewestHundredFreshFirst) {
    std::vector<FacebookPost> previous;
    std::vector<FacebookPost> fresh;
    for (int i = 0; i < 100; ++i)
        previous.push_back(post("old" + std::to_string(i), i));
    for (int i = 0; i < 50; ++i)
        fresh.push_back(post("new" + std::to_string(i), 1000 + i));
    // Has the same id and time as a previous post, so it must replace that post's text without
    // taking a second place.
    fresh.push_back(post("old99", 99, "edited"));
    const auto merged = merge_posts(previous, fresh);
    ASSERT_EQ(merged.size(), 100u);
    EXPECT_EQ(merged.front().id, "new49");
    // Indexes 0 to 49 hold new49 down to new0, so the edited old99 is the first of the older
    // posts.
    EXPECT_EQ(merged[50].id, "old99");
    EXPECT_EQ(merged[50].message, "edited");
    EXPECT_EQ(merged.back().id, "old50");

    // Equal times keep the order of first insertion; a later duplicate replaces in place.
    const auto tied = merge_posts({post("x", 5), post("y", 5)}, {post("z", 5), post("x", 5, "2")});
    // Four posts go in with three distinct ids. x keeps its first place although its newer copy
    // comes last, and that copy supplies the message "2".
    ASSERT_EQ(tied.size(), 3u);
    EXPECT_EQ(tied[0].id + tied[1].id + tied[2].id, "xyz");
    EXPECT_EQ(tied[0].message, "2");
}

// ---- Conversations ----

std::string comments_body(
    const std::vector<std::tuple<std::string, std::int64_t, std::string>>& comments) {
    // Ids and messages are inserted without JSON escaping, so they must not contain quotes or
    // backslashes. An empty list gives an empty data array, which is a successful read with no
    // comments.
    std::string items;
    for (const auto& [id, time, message] : comments)
        items += std::string(items.empty() ? "" : ",") + R"({"id":")" + id + R"(","message":")" +
                 message + R"(","created_time":)" + std::to_string(time) + "}";
    return R"({"data":[)" + items + "]}";
}

TEST_F(PageSyncTest, AConversationMergesThePhotosAndIsKeptPerPost) {
    store_token("77");
    server_.on("GET", "/v21.0/p1/comments",
               {.body = comments_body({{"c2", 20, "post copy"}, {"c3", 30, ""}})});
    server_.on("GET", "/v21.0/ph1/comments",
               {.body = comments_body({{"c2", 20, "photo copy"}, {"c1", 10, ""}})});
    server_.on("GET", "/v21.0/ph2/comments", {.status = 500});
    types::FacebookCache before;
    // An unrelated thread, cached at time 5, that must still be there after p1 is saved.
    before.post_comments["other"] = {"other", {}, 5, false, std::nullopt};
    seed(before);

    auto thread =
        sync_post_comments_now(dir(), "77", "p1", {"ph1", "ph2"}, server_.client_factory(), clock_);
    ASSERT_TRUE(thread) << thread.error().message;
    std::vector<std::string> order;
    for (const auto& c : thread->comments)
        order.push_back(c.id + "/" + c.message.value_or(""));
    // Oldest first, c1 at 10 to c3 at 30. c2 is in both answers, and the post's copy wins over the
    // photo's.
    EXPECT_EQ(order, (std::vector<std::string>{"c1/", "c2/post copy", "c3/"}));
    EXPECT_TRUE(thread->included_media_comments);
    // With no error body from the server, the text names the status. The failed photo is reported
    // here while the call succeeds and the thread is saved.
    EXPECT_EQ(thread->limitation,
              "Could not read comments on 1 of this post's attached photo(s) (object ph2: Meta "
              "Graph API request failed with status 500 Internal Server Error). Showing the "
              "comments that were available.");
    EXPECT_EQ(thread->cached_at_unix, kNow);
    const auto cache = cache::load(dir()).value();
    EXPECT_EQ(cache.post_comments.at("p1"), *thread);
    // Saving a conversation adds its own entry beside the others and does not create an account
    // record for the Page.
    EXPECT_TRUE(cache.post_comments.contains("other"));
    EXPECT_TRUE(cache.accounts.empty());
}

TEST_F(PageSyncTest, AConversationWithoutTokenOrPostCommentsTouchesNothing) {
    auto missing = sync_post_comments_now(dir(), "77", "p1", {}, server_.client_factory(), clock_);
    ASSERT_FALSE(missing);
    // The wording is shorter than that of a sync without a token, which also speaks of the Page
    // being discovered.
    EXPECT_EQ(missing.error().message,
              "No Facebook Page access token is stored yet for Page id 77. Run a full Facebook "
              "sync first, then try again.");
    store_token("77");
    server_.on("GET", "/v21.0/p1/comments", {.status = 401});
    auto refused = sync_post_comments_now(dir(), "77", "p1", {}, server_.client_factory(), clock_);
    ASSERT_FALSE(refused);
    // A 401 on comments stays AuthorizationRequired; it is the profile read that turns a refusal
    // into PageTokenInvalid.
    EXPECT_EQ(refused.error().kind, FacebookErrorKind::AuthorizationRequired);
    // Neither failure writes the cache, so the file is never created. A failed sync differs here,
    // as it records a placeholder.
    EXPECT_FALSE(std::filesystem::exists(dir() / cache::kCacheFile));
}

TEST_F(PageSyncTest, RecentConversationsReadTheFirstThreePostsOnly) {
    std::vector<FacebookPost> posts;
    // Times fall from 100 to 91, so the list is already newest first and its first three posts are
    // p0, p1 and p2.
    for (int i = 0; i < 10; ++i)
        posts.push_back(post("p" + std::to_string(i), 100 - i));
    // Gives p0 a photo, so reading its conversation takes two requests.
    posts[0].attached_media = {{"ph0", std::nullopt}};
    server_.on("GET", "/v21.0/p0/comments", {.body = comments_body({{"a", 1, ""}})});
    server_.on("GET", "/v21.0/ph0/comments", {.body = comments_body({})});
    server_.on("GET", "/v21.0/p1/comments", {.status = 500});
    server_.on("GET", "/v21.0/p2/comments", {.body = comments_body({})});
    // p1 already has a thread from time 7 and its new read will fail; p9 is not among the three
    // posts read.
    std::map<std::string, types::FacebookPostComments> updated = {
        {"p1", {"p1", {}, 7, false, std::nullopt}}, {"p9", {"p9", {}, 7, false, std::nullopt}}};
    merge_conversations(
        updated, read_recent_conversations(kPageToken, posts, server_.client_factory(), clock_));
    // The requests are p0, its photo ph0, p1 and p2. Nothing is asked about p3 to p9.
    EXPECT_EQ(server_.request_count(), 4u);
    // p0 and p2 are added to the existing p1 and p9.
    ASSERT_EQ(updated.size(), 4u);
    EXPECT_EQ(updated.at("p0").comments.size(), 1u);
    EXPECT_TRUE(updated.at("p0").included_media_comments);
    // The failed read leaves the old p1 thread in place with its time 7. p2 has no comments, yet
    // its read succeeded, so it is stored with the current time.
    EXPECT_EQ(updated.at("p1").cached_at_unix, 7);
    EXPECT_EQ(updated.at("p2").cached_at_unix, kNow);
    EXPECT_EQ(updated.at("p9").cached_at_unix, 7);
}

}  // namespace
}  // namespace brindlecove::connectors::facebook::flow
