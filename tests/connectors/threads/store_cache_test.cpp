// The Threads token item and cache file: their JSON forms, what reads, and what reads as
// nothing.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/threads/cache.hpp"
#include "connectors/threads/store.hpp"
#include "platform/secret_backend.hpp"
#include "threads_fixture.hpp"

namespace brindlecove::connectors::threads {
namespace {

using types::ThreadsErrorKind;

// Checks both stores against raw bytes: a test puts text straight into the secret backend or the
// cache file and loads it through the connector, or saves through the connector and compares the
// exact text. The two treat bad content differently. A token item that cannot be read is an error
// and stays where it is, while a cache file that cannot be read counts as a successful load with
// no snapshot. Files are read in binary mode, so the comparison sees every byte as written.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ThreadsStoreTest : public ThreadsFixture {
  protected:
    // Replaces any earlier cache text. The temporary stream is closed at the end of the statement,
    // so the text is in the file before the next load.
    void write_cache(const std::string& text) {
        std::ofstream(dir() / "threads_cache.json", std::ios::binary) << text;
    }
};

TEST_F(ThreadsStoreTest, TheTokenSetIsStoredWithItsThreeKeysInOrder) {
    // The item has an extra refresh_token and its keys in another order. Loading ignores the extra
    // key, and saving writes back just the three known ones.
    backend_->put(kService, kAccount,
                  R"({"refresh_token":"r","access_token":"a","expires_at":5,"scope":"s"})");
    auto loaded = store::load_tokens();
    // There are two levels to check: the load succeeded, and it found an item.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, (types::ThreadsTokenSet{"a", 5, "s"}));
    ASSERT_TRUE(store::save_tokens(**loaded));
    EXPECT_EQ(backend_->get(kService, kAccount),
              R"({"access_token":"a","expires_at":5,"scope":"s"})");
}

TEST_F(ThreadsStoreTest, AnUnreadableItemIsOtherAndStaysStored) {
    // An empty keyring is a success without a value, not an error.
    auto none = store::load_tokens();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // The three texts lack the scope, give a fractional expiry, and give the expiry as a string.
    // None of them is converted or filled in.
    for (const char* text : {R"({"access_token":"a","expires_at":5})",
                             R"({"access_token":"a","expires_at":5.5,"scope":"s"})",
                             R"({"access_token":"a","expires_at":"5","scope":"s"})"}) {
        backend_->put(kService, kAccount, text);
        auto loaded = store::load_tokens();
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().kind, ThreadsErrorKind::Other);
        EXPECT_TRUE(loaded.error().message.starts_with("failed to parse stored tokens: "));
        // A failed load must leave the item byte for byte as it was.
        EXPECT_EQ(backend_->get(kService, kAccount), text);
    }
    backend_->fail_lookup(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "no bus"});
    auto failed = store::load_tokens();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ThreadsErrorKind::Other);
}

TEST_F(ThreadsStoreTest, ASnapshotIsWrittenWholeWithEveryKeyAndReadsBack) {
    // The optional fields left unset here must appear in the file as null, not be left out.
    const types::ThreadsAccountDetails details{
        .profile = {.threads_user_id = "1", .username = "u"},
        .recent_threads = {{.media_id = "m",
                            .media_type = "TEXT_POST",
                            .permalink = "p",
                            .timestamp = "2026-01-02T03:04:05+0000"}},
        .insights_notice = std::nullopt,
        .cached_at_unix = 42};
    // The target lies two directories down, in folders this test has not made, so saving has to
    // create them.
    ASSERT_TRUE(cache::save(dir() / "new" / "dir", details));
    EXPECT_EQ(read_text(dir() / "new" / "dir" / "threads_cache.json"),
              R"({"details":{"profile":{"threadsUserId":"1","username":"u","name":null,)"
              R"("threadsProfilePictureUrl":null,"threadsBiography":null},"recentThreads":[)"
              R"({"mediaId":"m","mediaType":"TEXT_POST","text":null,"mediaUrl":null,)"
              R"("thumbnailUrl":null,"permalink":"p","timestamp":"2026-01-02T03:04:05+0000",)"
              R"("isQuotePost":null}],"insightsNotice":null,"cachedAtUnix":42}})");
    EXPECT_EQ(cache::load(dir() / "new" / "dir").value(), details);
    // An edit that changes the length of the notice fails here.
    EXPECT_EQ(types::kInsightsNotice.size(), 194u);
}

TEST_F(ThreadsStoreTest, AnythingButAWholeSnapshotReadsAsNone) {
    const std::string profile = R"("profile":{"threadsUserId":"1","username":"u"})";
    const std::string thread = R"({"mediaId":"m","mediaType":"T","permalink":"p","timestamp":"t"})";
    // With no file at all, the load still succeeds and holds nothing.
    EXPECT_FALSE(cache::load(dir()).value());
    for (
        const std::string& text : {
            // Each text has one flaw: a missing or null part, a wrong type, or text after the
            // JSON. A single bad thread, without its permalink or with a string for isQuotePost,
            // drops the whole snapshot.
            std::string(),
            std::string("{}"),
            std::string(R"({"details":null})"),
            std::string(
                R"({"details":{"profile":{"threadsUserId":"1"},"recentThreads":[],"cachedAtUnix":1}})"),
            R"({"details":{)" + profile + R"(,"cachedAtUnix":1}})",
            R"({"details":{)" + profile + R"(,"recentThreads":null,"cachedAtUnix":1}})",
            R"({"details":{)" + profile +
                R"(,"recentThreads":[{"mediaId":"m","mediaType":"T","timestamp":"t"}],"cachedAtUnix":1}})",
            R"({"details":{)" + profile + R"(,"recentThreads":[]}})",
            R"({"details":{)" + profile + R"(,"recentThreads":[],"cachedAtUnix":1}} x)",
            R"({"details":{)" + profile +
                R"(,"recentThreads":[{"mediaId":"m","mediaType":"T","permalink":"p","timestamp":"t","isQuotePost":"yes"}],"cachedAtUnix":1}})",
        }) {
        write_cache(text);
        EXPECT_FALSE(cache::load(dir()).value()) << text;
    }
    // Unknown keys at every level are ignored; a missing notice reads as none.
    write_cache(R"({"v":2,"details":{"extra":1,)" + profile.substr(0, profile.size() - 1) +
                R"(,"x":true},"recentThreads":[)" + thread.substr(0, thread.size() - 1) +
                R"(,"y":[]}],"cachedAtUnix":7}})");
    // The substr calls above cut the closing brace from the profile and the thread, so that the
    // unknown keys x and y land inside those objects.
    auto read = cache::load(dir()).value();
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->insights_notice);
    EXPECT_EQ(read->recent_threads.size(), 1u);
    EXPECT_EQ(read->cached_at_unix, 7);
}

TEST(ThreadsErrorJson, IsKindThenMessage) {
    // The kind is written by its name, not as a number.
    nlohmann::ordered_json out = types::ThreadsError{ThreadsErrorKind::RateLimited, "slow down"};
    EXPECT_EQ(out.dump(), R"({"kind":"RateLimited","message":"slow down"})");
}

}  // namespace
}  // namespace brindlecove::connectors::threads
