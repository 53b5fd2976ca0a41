// The records' one JSON form, facebook_cache.json (current layout, the older layout's
// conversion, whatever cannot be read), the serialised load-change-save, and the cached views.

#include "connectors/facebook/cache.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/facebook/views.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::facebook {
namespace {

namespace fs = std::filesystem;
using namespace types;

// A post for the older-layout test, with a time before 1970 and a comment count of zero beside
// counts that are null. It has to be readable, since one bad post would empty the whole cache.
constexpr const char* kPost =
    R"({"id":"p1","message":"hi","createdTimeUnix":-5,"permalinkUrl":null,"fullPicture":null,)"
    R"("reactionsCount":null,"commentsCount":0,"sharesCount":null,"attachedMedia":[]})";

// Builds a current-layout account record with every nullable member written as null. The arguments
// are pasted in unescaped: sync_state and posts must be finished JSON, and id must hold nothing
// that needs escaping.
std::string record_json(const std::string& id, const std::string& sync_state = R"({"state":"ok"})",
                        const std::string& posts = "[]") {
    return R"({"pageId":")" + id + R"(","name":"Page )" + id +
           R"(","username":null,"pictureUrl":null,"followersCount":null,"fanCount":null,)"
           R"("link":null,"posts":)" +
           posts + R"(,"cachedAtUnix":10,"syncState":)" + sync_state + "}";
}

// Reading from text has no error result: content that cannot be read comes back as an empty cache,
// which is what the tests below compare against.
FacebookCache read(const std::string& text) {
    return cache::from_text(text);
}

// Writes a cache to text and reads it back to an equal value. Between them the records hold set
// and unset optionals, replies nested three deep, and the failed and revoked states.
TEST(FacebookRecords, WriteAndReadBackEveryRecord) {
    // Built from the innermost reply outwards, because each comment is copied into its parent's
    // list and later changes to it would not show there.
    FacebookComment reply{"c2", "deep", std::nullopt, std::nullopt, 3, 0, {}};
    FacebookComment middle{"c1", std::nullopt, "Ann", "https://pic", 2, std::nullopt, {reply}};
    FacebookComment top{"c0", "top", std::nullopt, std::nullopt, 1, 4, {middle}};
    FacebookCache cache;
    cache.accounts["1"] = {"1",
                           "One",
                           std::nullopt,
                           "https://p",
                           7,
                           std::nullopt,
                           "https://l",
                           {{"p1",
                             std::nullopt,
                             100,
                             std::nullopt,
                             std::nullopt,
                             std::nullopt,
                             2,
                             std::nullopt,
                             {{"m1", std::nullopt}}}},
                           50,
                           SyncFailed{"PageTokenInvalid", "Sign in again.", 40}};
    cache.accounts["2"] = {"2", "Two",        "two", std::nullopt, std::nullopt,
                           3,   std::nullopt, {},    60,           SyncRevoked{}};
    cache.managed_pages = {{"2", "Two", "two", std::nullopt, "Band"}};
    cache.post_comments["p1"] = {"p1", {top}, 70, true, "Some photo comments were not read."};

    const std::string text = support::json::to_text(cache);
    // ordered_json keeps members in the order read, so the dump can equal the text. Plain
    // nlohmann::json would sort the keys and fail on order alone.
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text);  // compact
    EXPECT_NE(text.find(R"("syncState":{"state":"failed","kind":"PageTokenInvalid",)"
                        R"("message":"Sign in again.","atUnix":40})"),
              std::string::npos);
    // Unset values are written as null, not left out.
    EXPECT_NE(text.find(R"("reactionsCount":null)"), std::string::npos);
    EXPECT_EQ(read(text), cache);
}

// Each post is placed in an otherwise valid account. One unreadable post makes the whole cache
// read as empty, so the account count of 1 or 0 tells whether the post was accepted.
TEST(FacebookRecords, ReadingRules) {
    struct Case {
        std::string post;
        bool reads;
    };
    // The two members a post cannot do without; the first case shows that they are also enough.
    const std::string base = R"("id":"p","createdTimeUnix":1)";
    // Times must be written as integers, so 1e9 fails even though its value is whole. The
    // snake_case spelling counts as an unknown member, which leaves the required time absent.
    // Counts, unlike times, may not be negative.
    const Case posts[] = {
        {"{" + base + "}", true},                           // attachedMedia missing: empty
        {"{" + base + R"(,"attachedMedia":null})", false},  // but null fails
        {R"({"id":"p","createdTimeUnix":1.5})", false},
        {R"({"id":"p","createdTimeUnix":1e9})", false},
        {R"({"id":"p","createdTimeUnix":"1"})", false},
        {R"({"id":"p","created_time_unix":1})", false},
        {"{" + base + R"(,"reactionsCount":-1})", false},
        {"{" + base + R"(,"tasks":[1,{"x":null}]})", true},  // unknown members skipped
    };
    for (const auto& c : posts) {
        const auto cache = read(R"({"accounts":{"1":)" +
                                record_json("1", R"({"state":"ok"})", "[" + c.post + "]") + "}}");
        EXPECT_EQ(cache.accounts.size(), c.reads ? 1u : 0u) << c.post;
    }
    // A repeated member keeps its last value.
    const auto cache = read(
        R"({"accounts":{},"managed_pages":[{"pageId":"1","name":"a","name":"b","username":null}]})");
    // Guards the indexing below. Here the second "name" wins, so "a" gives way to "b", whereas the
    // Graph reader refuses a repeated member.
    ASSERT_EQ(cache.managed_pages.size(), 1u);
    EXPECT_EQ(cache.managed_pages[0].name, "b");
    EXPECT_EQ(cache.managed_pages[0].username, std::nullopt);
}

// Each text fails for its own reason, and the result must equal a default FacebookCache, so
// nothing partly read may remain in it.
TEST(FacebookCacheFile, WhatReadsAsTheEmptyCache) {
    // The thread lacks includedMediaComments, which has no default.
    const std::string threads_without_field =
        R"({"accounts":{},"post_comments":{"p":{"postId":"p","comments":[],"cachedAtUnix":1}}})";
    // Starts with one comment and wraps it 80 times, giving 81 nested comments. Every wrap adds an
    // object and an array, so the JSON grows by 160 levels. The three-deep replies in the
    // round-trip test do read.
    const std::string deep_replies = [] {
        std::string comment = R"({"id":"c","createdTimeUnix":1})";
        for (int i = 0; i < 80; ++i)
            comment = R"({"id":"c","createdTimeUnix":1,"replies":[)" + comment + "]}";
        return R"({"accounts":{},"post_comments":{"p":{"postId":"p","comments":[)" + comment +
               R"(],"cachedAtUnix":1,"includedMediaComments":false}}})";
    }();
    // Among these, the state "OK" fails because state names are case-sensitive, and the failed
    // state fails because it has no message or time. A valid object followed by other text is
    // refused as a whole, as are bytes that are not UTF-8.
    const std::string empties[] = {
        "",
        "{}",
        "null",
        "5",
        R"("text")",
        "[]",
        R"({"accounts":null})",
        R"({"accounts":[]})",
        // A record without syncState, even beside the older layout's members.
        R"({"accounts":{"1":{"pageId":"1","name":"n","posts":[],"cachedAtUnix":1}},"details":null})",
        R"({"accounts":{"1":)" + record_json("1", R"({"state":"OK"})") + "}}",
        R"({"accounts":{"1":)" + record_json("1", R"({"state":"failed","kind":"Network"})") + "}}",
        threads_without_field,
        deep_replies,
        "{\"accounts\":{}} trailing",
        "\xff\xfe",
    };
    // The text is cut to 120 characters so that a failure on the deeply nested case stays legible.
    for (const auto& text : empties)
        EXPECT_EQ(read(text), FacebookCache{}) << text.substr(0, 120);
}

// The state is found wherever it stands in the object, here after kind, and the unknown "extra" is
// skipped. The old at_unix key is accepted on reading, but writing uses atUnix, so a saved cache
// takes the current name.
TEST(FacebookCacheFile, SyncStateAcceptsTheOlderTimeKey) {
    const auto cache = read(R"({"accounts":{"1":)" +
                            record_json("1", R"({"kind":"Network","state":"failed",)"
                                             R"("message":"m","at_unix":12,"extra":1})") +
                            "}}");
    ASSERT_EQ(cache.accounts.size(), 1u);
    EXPECT_EQ(cache.accounts.at("1").sync_state,
              (AccountSyncState{SyncFailed{"Network", "m", 12}}));
    EXPECT_NE(support::json::to_text(cache).find(R"("atUnix":12)"), std::string::npos);
}

// The older layout kept one primary page under "details" and the rest under "secondary_pages".
// Conversion merges them into accounts, lifts managedPages out of the details and carries the
// comment threads over.
TEST(FacebookCacheFile, OlderLayoutIsConverted) {
    const std::string details =
        R"({"pageId":"1","name":"Primary","username":null,"pictureUrl":null,"followersCount":5,)"
        R"("fanCount":null,"link":null,"managedPages":[{"pageId":"9","name":"Nine"},)"
        R"({"pageId":"1","name":"Primary"}],"posts":[)" +
        std::string(kPost) + R"(],"cachedAtUnix":10})";
    // Leaves out the nullable members altogether, which reads the same as unset.
    auto secondary = [](const std::string& id, const std::string& name) {
        return R"({"pageId":")" + id + R"(","name":")" + name +
               R"(","posts":[],"cachedAtUnix":20})";
    };
    // Page 1 appears twice, as the primary and as the secondary "Shadow", so three stored records
    // become two accounts.
    const std::string v1 = R"({"details":)" + details + R"(,"secondary_pages":{"1":)" +
                           secondary("1", "Shadow") + R"(,"k":)" + secondary("2", "Two") +
                           R"(},"post_comments":{"p1":{"postId":"p1","comments":[],)"
                           R"("cachedAtUnix":3,"includedMediaComments":false}}})";
    const auto cache = read(v1);
    ASSERT_EQ(cache.accounts.size(), 2u);
    EXPECT_EQ(cache.accounts.at("1").name, "Primary");  // the primary's record wins its key
    EXPECT_EQ(cache.accounts.at("1").followers_count, 5u);
    // Older records have no syncState and are given SyncOk. In the current layout a record without
    // one empties the whole cache.
    EXPECT_EQ(cache.accounts.at("1").sync_state, AccountSyncState{SyncOk{}});
    EXPECT_EQ(cache.accounts.at("k").page_id, "2");  // stored under the key, keeps its pageId
    EXPECT_EQ(cache.managed_pages.size(), 2u);
    EXPECT_EQ(cache.post_comments.at("p1").cached_at_unix, 3);

    // The managed list was part of the details, so null details leave it empty while the secondary
    // page is still converted.
    const auto no_details =
        read(R"({"details":null,"secondary_pages":{"k":)" + secondary("2", "Two") + "}}");
    EXPECT_EQ(no_details.accounts.size(), 1u);
    EXPECT_TRUE(no_details.managed_pages.empty());
    // With `accounts` present the older members are ignored.
    EXPECT_TRUE(read(R"({"accounts":{},"details":)" + details + "}").accounts.empty());
}

class FacebookCacheDir : public ::testing::Test {
  protected:
    // The environment belongs to the whole process, so a target left set here would change the
    // primary page in later tests.
    void TearDown() override { ::unsetenv("FACEBOOK_TARGET_PAGE_ID"); }
    fs::path data() const { return dir_ / "data"; }
    // The temporary stream is closed at the end of its statement, so the text is on disk before
    // the caller loads it. Binary mode keeps the bytes as given.
    void write(const std::string& text) const {
        fs::create_directories(data());
        std::ofstream(data() / "facebook_cache.json", std::ios::binary) << text;
    }
    testing::TempDir dir_{"brindlecove-fb-cache"};
};

// The order matters: loading and clearing must succeed while the directory does not exist yet,
// then saving has to create it, and the last clear has to remove a real file.
TEST_F(FacebookCacheDir, SaveCreatesTheDirectoryAndClearForgetsTheFile) {
    EXPECT_EQ(cache::load(data()).value(), FacebookCache{});
    ASSERT_TRUE(cache::clear(data()));
    FacebookCache cache;
    cache.accounts["1"] = read(R"({"accounts":{"1":)" + record_json("1") + "}}").accounts.at("1");
    ASSERT_TRUE(cache::save(data(), cache));
    EXPECT_EQ(cache::load(data()).value(), cache);
    ASSERT_TRUE(cache::clear(data()));
    EXPECT_FALSE(fs::exists(data() / "facebook_cache.json"));
}

// Each thread adds a thread record under its own key. If two updates could load the same old
// cache, the later save would drop the earlier one's entry and fewer than eight would remain.
TEST_F(FacebookCacheDir, OverlappingUpdatesKeepEveryChange) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([this, i] {
            auto updated = cache::update(data(), [i](FacebookCache& cache) {
                cache.post_comments[std::to_string(i)] = {std::to_string(i), {}, i, false, {}};
            });
            EXPECT_TRUE(updated);
        });
    }
    // Joining comes before the final load so that all saves are done, and a std::thread destroyed
    // while still joinable would terminate the program.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(cache::load(data()).value().post_comments.size(), 8u);
}

// A non-blank target decides alone. Otherwise the first managed page that has a cached account is
// taken, and failing that the first account key in text order.
TEST_F(FacebookCacheDir, PrimaryPageRule) {
    // Leaves the outer object open so that a case can append a managed list before the closing
    // brace. A comma is added unless the text still ends in the opening brace.
    auto accounts = [](std::initializer_list<const char*> ids) {
        std::string out = R"({"accounts":{)";
        for (const char* id : ids)
            out += std::string(out.back() == '{' ? "" : ",") + "\"" + id + "\":" + record_json(id);
        return out + "}";
    };
    struct Case {
        std::string file;
        const char* target;  // FACEBOOK_TARGET_PAGE_ID, null when unset
        std::optional<std::string> primary;
    };
    const std::string managed_ba =
        R"(,"managed_pages":[{"pageId":"B","name":"b"},{"pageId":"A","name":"a"}]})";
    const std::string managed_none = R"(,"managed_pages":[{"pageId":"9","name":"x"}]})";
    // B wins over A because it is listed first. "100" precedes "20" as text, and a managed list
    // naming only the uncached 9 falls through to "5". Target " 123 " is trimmed and a blank one
    // is ignored, but the uncached "C" gives no primary at all, with no fall back to B.
    const Case cases[] = {
        {accounts({"A", "B"}) + managed_ba, nullptr, "B"},
        {accounts({"20", "100"}) + "}", nullptr, "100"},
        {accounts({"7", "5"}) + managed_none, nullptr, "5"},
        {accounts({"123", "5"}) + "}", " 123 ", "123"},
        {accounts({"5"}) + "}", "  ", "5"},
        {accounts({"A", "B"}) + managed_ba, "C", std::nullopt},
        {"{}", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        write(c.file);
        // Set or cleared for every case, since the value from the previous one would otherwise
        // still apply.
        if (c.target)
            ::setenv("FACEBOOK_TARGET_PAGE_ID", c.target, 1);
        else
            ::unsetenv("FACEBOOK_TARGET_PAGE_ID");
        EXPECT_EQ(views::primary_page_id(cache::load(data()).value()), c.primary) << c.file;
        const auto details = views::cached_primary_details(data()).value();
        EXPECT_EQ(details.has_value(), c.primary.has_value());
        const auto secondary = views::cached_secondary_pages(data()).value();
        // The two views split the accounts between them: with a primary the secondary list is one
        // shorter, and without one it holds them all.
        EXPECT_EQ(secondary.size() + (c.primary ? 1 : 0),
                  cache::load(data()).value().accounts.size());
    }
}

// The managed list names K, which matches the account's key, so K becomes the primary id although
// the record under it says P.
TEST_F(FacebookCacheDir, ViewsCopyTheRecordsWithoutTheirState) {
    // Key K holds a record whose own pageId is P; a revoked record is still listed.
    write(R"({"accounts":{"K":)" + record_json("P") + R"(,"R":)" +
          record_json("R", R"({"state":"revoked"})") +
          R"(},"managed_pages":[{"pageId":"K","name":"k"},{"pageId":"none","name":"n"}]})");
    const auto details = views::cached_primary_details(data()).value();
    ASSERT_TRUE(details);
    EXPECT_EQ(details->page_id, "P");
    // The managed list is copied whole, including the page "none" that has no cached account.
    EXPECT_EQ(details->managed_pages.size(), 2u);
    // The secondary list compares the record's pageId (P) with the primary id (K): both listed.
    EXPECT_EQ(views::cached_secondary_pages(data()).value().size(), 2u);
    // The call succeeds with no value, so a thread that is not cached is no error.
    EXPECT_EQ(views::cached_post_comments(data(), "p").value(), std::nullopt);
}

}  // namespace
}  // namespace brindlecove::connectors::facebook
