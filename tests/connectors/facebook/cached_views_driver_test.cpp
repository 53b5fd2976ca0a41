// The four cached-view commands end to end through the headless driver, over fixture files in
// the data directory: the older layout converted (and left on disk as it was), the primary Page
// rule, what reads as the empty cache, a refused cache, and a data directory that cannot be
// resolved.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/driver_harness.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
using brindlecove::testing::driver::call;
using brindlecove::testing::driver::environment;
using brindlecove::testing::driver::error;
using brindlecove::testing::driver::read_file;
using brindlecove::testing::driver::run_driver;
using brindlecove::testing::driver::TempDir;
using brindlecove::testing::driver::value;
using nlohmann::json;

// Returns one member of the accounts object, key included, so callers join several with commas and
// add the braces. The key doubles as pageId. The nullable members are left out, and sync_state
// must be finished JSON.
std::string record(const std::string& key, const std::string& sync_state = R"({"state":"ok"})") {
    return "\"" + key + R"(":{"pageId":")" + key + R"(","name":"Page )" + key +
           R"(","posts":[],"cachedAtUnix":5,"syncState":)" + sync_state + "}";
}

// A Page token that a fixture carries in a member the records do not name: it must never reach
// an answer or a log line.
constexpr const char* kStrayToken = "EAAB-stray-page-token-5c1";

// Runs the driver against a temporary data directory and keeps the text of every answer, so the
// check after each test can search all of them.
class FacebookCachedViews : public ::testing::Test {
  protected:
    // Every test ends with the scan for the stray token over the answers and the data directory.
    void TearDown() override {
        // The directory is passed only if it exists, because a test that writes no fixture file
        // never creates it.
        brindlecove::testing::expect_no_secret_leaked(
            {.data_dir = fs::exists(data()) ? std::optional<fs::path>(data()) : std::nullopt,
             .secrets = {kStrayToken},
             .texts = seen_});
    }
    // Stores whole answers, failures as well as values, so an error message is searched too. It is
    // const like the helpers that call it, which is why seen_ is mutable.
    void saw(const std::map<int, json>& answers) const {
        for (const auto& [id, answer] : answers)
            seen_.push_back(answer.dump());
    }
    fs::path data() const { return dir_ / "data"; }
    void write(const std::string& text) const {
        fs::create_directories(data());
        std::ofstream(data() / "facebook_cache.json", std::ios::binary) << text;
    }
    // Runs the four views once, with FACEBOOK_TARGET_PAGE_ID set to `target` unless none.
    std::map<int, json> views(const std::optional<std::string>& target = std::nullopt,
                              const std::string& post_id = "p1") const {
        // Stays empty without a target, so the variable is then not set at all, which is different
        // from setting it to an empty string.
        std::map<std::string, std::string> set;
        if (target)
            set["FACEBOOK_TARGET_PAGE_ID"] = *target;
        // Answers are looked up by the position of the call: 0 is the accounts snapshot, 1 the
        // primary details, 2 the secondary pages and 3 the comment thread. Reordering the calls
        // would break the tests that use these numbers.
        auto answers = run_driver<json>(
            {"--data-dir", data().string(), "--config-dir", (dir_ / "config").string()},
            {call("facebook_accounts_snapshot"), call("facebook_cached_snapshot"),
             call("facebook_cached_secondary_pages"),
             call("facebook_cached_post_comments", {{"postId", post_id}})},
            environment({"FACEBOOK_TARGET_PAGE_ID", "BRINDLECOVE_ENV_PATH"}, set));
        saw(answers);
        return answers;
    }
    // Sorted so that comparisons do not depend on the order in which a view lists its accounts.
    static std::vector<std::string> ids(const json& list) {
        std::vector<std::string> out;
        for (const auto& item : list)
            out.push_back(item["pageId"]);
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir_{"brindlecove-fb-views-e2e"};
    mutable std::vector<std::string> seen_;
};

// Follows one older-layout file through all four views, then compares the file with its original
// text.
TEST_F(FacebookCachedViews, OlderLayoutIsAnsweredConvertedAndLeftAsItWas) {
    // Page 1 is stored both as the primary and as the secondary "Shadow", and page 2 sits under
    // the unrelated key "key2". Page 2 also carries the stray token in a member that the views
    // must not pass on.
    const std::string v1 =
        R"({"details":{"pageId":"1","name":"Primary","username":"prime","pictureUrl":null,)"
        R"("followersCount":12,"fanCount":null,"link":null,)"
        R"("managedPages":[{"pageId":"1","name":"Primary"},{"pageId":"3","name":"Three"}],)"
        R"("posts":[{"id":"p1","createdTimeUnix":100,"attachedMedia":[{"id":"m1"}]}],"cachedAtUnix":10},)"
        R"("secondary_pages":{"1":{"pageId":"1","name":"Shadow","posts":[],"cachedAtUnix":1},)"
        R"("key2":{"pageId":"2","name":"Two","access_token":")" +
        std::string(kStrayToken) +
        R"(","posts":[],"cachedAtUnix":20}},)"
        R"("post_comments":{"p1":{"postId":"p1","comments":[{"id":"c1","message":"first",)"
        R"("createdTimeUnix":101,"replies":[{"id":"c2","createdTimeUnix":102}]}],)"
        R"("cachedAtUnix":30,"includedMediaComments":true}}})";
    write(v1);
    const auto answers = views();

    const json& snapshot = value(answers, 0);
    ASSERT_EQ(snapshot["accounts"].size(), 2u);
    // Three stored records give two accounts, since the primary and its shadow share the key "1".
    EXPECT_EQ(ids(snapshot["accounts"]), (std::vector<std::string>{"1", "2"}));
    // The older records held no state, so each converted account has to report ok.
    for (const auto& account : snapshot["accounts"])
        EXPECT_EQ(account["syncState"], json({{"state", "ok"}}));
    EXPECT_EQ(snapshot["managedPages"].size(), 2u);
    // The file gave this page only an id and a name. The answer spells out the remaining members
    // as null, so a client always finds the same keys.
    EXPECT_EQ(snapshot["managedPages"][1], json({{"pageId", "3"},
                                                 {"name", "Three"},
                                                 {"username", nullptr},
                                                 {"pictureUrl", nullptr},
                                                 {"category", nullptr}}));

    const json& details = value(answers, 1);
    EXPECT_EQ(details["pageId"], "1");
    // "Primary" and not "Shadow": the details win when both records claim key 1.
    EXPECT_EQ(details["name"], "Primary");
    EXPECT_EQ(details["followersCount"], 12);
    EXPECT_EQ(details["managedPages"].size(), 2u);
    EXPECT_EQ(details["posts"][0]["attachedMedia"][0], json({{"id", "m1"}, {"imageUrl", nullptr}}));
    // State belongs to the accounts snapshot; neither the details nor the secondary view carries
    // it.
    EXPECT_FALSE(details.contains("syncState"));

    const json& secondary = value(answers, 2);
    // Page 1 is the primary because it comes first in the managed list and is cached, which leaves
    // page 2 alone here.
    ASSERT_EQ(secondary.size(), 1u);
    EXPECT_EQ(secondary[0]["pageId"], "2");
    EXPECT_FALSE(secondary[0].contains("syncState"));

    const json& thread = value(answers, 3);
    EXPECT_EQ(thread["comments"][0]["replies"][0]["id"], "c2");
    // The file has no replies member for c2, and the answer gives an empty array, not null. An
    // absent limitation, by contrast, is answered as null.
    EXPECT_EQ(thread["comments"][0]["replies"][0]["replies"], json::array());
    EXPECT_EQ(thread["includedMediaComments"], true);
    EXPECT_EQ(thread["limitation"], nullptr);

    // A byte-for-byte comparison: answering the views converts the data in memory only and must
    // not rewrite the file.
    EXPECT_EQ(read_file(data() / "facebook_cache.json"), v1);
}

// Checks the choice through the driver, where the target arrives in the environment of the run and
// the result shows in two views at once.
TEST_F(FacebookCachedViews, PrimaryPageRule) {
    struct Case {
        std::string file;
        std::optional<std::string> target;
        json primary;  // pageId of the details, or null
        std::vector<std::string> secondary;
    };
    const std::string managed_ba =
        R"("managed_pages":[{"pageId":"B","name":"b"},{"pageId":"A","name":"a"}])";
    // B is chosen over A by its place in the managed list. Without such a list "100" comes before
    // "20", because keys compare as text. The target " 123 " matches once its spaces are trimmed.
    const Case cases[] = {
        {"{\"accounts\":{" + record("A") + "," + record("B") + "}," + managed_ba + "}",
         std::nullopt,
         "B",
         {"A"}},
        {"{\"accounts\":{" + record("20") + "," + record("100") + "}}",
         std::nullopt,
         "100",
         {"20"}},
        {"{\"accounts\":{" + record("123") + "," + record("5") + "}}", " 123 ", "123", {"5"}},
        // An uncached target: no details, every record in the secondary list.
        {"{\"accounts\":{" + record("A") + "," + record("B") + "}," + managed_ba + "}",
         "C",
         nullptr,
         {"A", "B"}},
    };
    for (const auto& c : cases) {
        write(c.file);
        const auto answers = views(c.target);
        const json& details = value(answers, 1);
        // Null details have no pageId to look up, so they are compared as null themselves. Both
        // branches are json values, which lets one field hold either an id or null.
        EXPECT_EQ(details.is_null() ? json(nullptr) : details["pageId"], c.primary) << c.file;
        EXPECT_EQ(ids(value(answers, 2)), c.secondary) << c.file;
    }
}

// Content that cannot be read is not reported as a failure: each view gives a normal answer in its
// empty form.
TEST_F(FacebookCachedViews, UnreadableContentAnswersEmptyViews) {
    std::string deep = R"({"id":"c","createdTimeUnix":1})";
    // Each round wraps the comment in another one's replies, so 100 rounds leave 101 nested
    // comments, too deep to be read.
    for (int i = 0; i < 100; ++i)
        deep = R"({"id":"c","createdTimeUnix":1,"replies":[)" + deep + "]}";
    // The second file differs from a readable one only in the capitals of "OK". The third does
    // hold a thread for p1, the post that views() asks for, yet it has to be answered as absent.
    const std::string files[] = {
        // A record without syncState.
        R"({"accounts":{"1":{"pageId":"1","name":"n","posts":[],"cachedAtUnix":1}}})",
        "{\"accounts\":{" + record("1", R"({"state":"OK"})") + "}}",
        R"({"accounts":{},"post_comments":{"p1":{"postId":"p1","comments":[)" + deep +
            R"(],"cachedAtUnix":1,"includedMediaComments":false}}})",
    };
    for (const auto& file : files) {
        write(file);
        const auto answers = views();
        // The list views answer with empty arrays, while the two views of a single item answer
        // with null.
        EXPECT_EQ(value(answers, 0),
                  json({{"accounts", json::array()}, {"managedPages", json::array()}}));
        EXPECT_EQ(value(answers, 1), nullptr);
        EXPECT_EQ(value(answers, 2), json::array());
        EXPECT_EQ(value(answers, 3), nullptr);
    }
}

// The stored at_unix of 77 comes back as atUnix. Comparing the whole object also proves that the
// old key is not repeated beside the new one.
TEST_F(FacebookCachedViews, AStoredFailureTimeIsAnsweredUnderItsCurrentName) {
    write(
        "{\"accounts\":{" +
        record("1", R"({"state":"failed","kind":"PageTokenInvalid","message":"m","at_unix":77})") +
        "}}");
    const auto answers = views();
    EXPECT_EQ(
        value(answers, 0)["accounts"][0]["syncState"],
        json(
            {{"state", "failed"}, {"kind", "PageTokenInvalid"}, {"message", "m"}, {"atUnix", 77}}));
}

// A cache that is there but refused (others can write to it) is no empty cache: every view
// answers which file, why and the command that puts it right, and the file stays as it was.
TEST_F(FacebookCachedViews, ARefusedCacheFailsEveryViewWithItsFix) {
    // The content itself is readable, so a failure can only come from the file's permissions.
    const std::string text = "{\"accounts\":{" + record("1") + "}}";
    write(text);
    const fs::path file = data() / "facebook_cache.json";
    // All permissions without the three execute bits is 0777 less 0111, that is 0666, which lets
    // the group and others write. It has to follow the write, which creates the file.
    fs::permissions(file, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                             fs::perms::others_exec));
    const auto answers = views();
    // All four calls are checked, since each must report the refusal itself and not an empty view.
    for (int id = 0; id < 4; ++id) {
        const json& failure = error(answers, id);
        EXPECT_EQ(failure["kind"], "Other");
        const std::string message = failure["message"].get<std::string>();
        // Only the two ends of the message are compared: the path with the reason at the start,
        // and the command for that same path at the end. The wording between them is free to
        // change.
        EXPECT_TRUE(message.starts_with("could not use '" + file.string() +
                                        "': other users can write to it"))
            << failure;
        EXPECT_TRUE(message.ends_with("chmod go-w '" + file.string() + "'")) << failure;
    }
    // The refusal must not repair, empty or replace the file.
    EXPECT_EQ(read_file(file), text);
}

// Calls the driver directly because views() always passes a data directory. No fixture file is
// written, so the check after the test searches only the answers.
TEST_F(FacebookCachedViews, WithoutADataDirectoryEveryViewFails) {
    const auto answers = run_driver<json>(
        {"--no-data-dir"}, {call("facebook_accounts_snapshot"), call("facebook_cached_snapshot"),
                            call("facebook_cached_secondary_pages"),
                            call("facebook_cached_post_comments", {{"postId", "p"}})});
    // Needed here because the driver was not run through views(), which records its answers by
    // itself.
    saw(answers);
    for (int id = 0; id < 4; ++id) {
        const json& failure = error(answers, id);
        EXPECT_EQ(failure["kind"], "Other");
        // Only the prefix is compared, so the cause that follows it is not pinned.
        EXPECT_TRUE(failure["message"].get<std::string>().starts_with(
            "failed to resolve the app data directory: "))
            << failure;
    }
}

}  // namespace
