// The X token item and cache file: their JSON forms, what reads, and what reads as nothing.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connectors/x/cache.hpp"
#include "connectors/x/store.hpp"
#include "platform/secret_backend.hpp"
#include "x_fixture.hpp"

namespace brindlecove::connectors::x {
namespace {

using types::XErrorKind;

// Checks the stored forms of the X token set and the account snapshot against the in-memory
// backend and scratch directory of XFixture. The token tests put raw text into the backend or go
// through the store, then compare the stored text byte for byte; the cache tests do the same with
// x_cache.json on disk. The two readers treat bad input differently: an unreadable token item is
// an error and stays where it is, while an unreadable cache file loads successfully as no
// snapshot.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class XStoreTest : public XFixture {
  protected:
    // Opening the stream truncates the file, so a loop can write one text after another. The
    // stream is a temporary that closes at the end of the statement, so the text is on disk before
    // the caller loads it.
    void write_cache(const std::string& text) {
        std::ofstream(cache_file(), std::ios::binary) << text;
    }
};

TEST_F(XStoreTest, TheTokenSetIsStoredWithItsFourKeysInOrder) {
    // The first text has its keys out of order, an unknown key and no refresh_token; the second is
    // the form that saving produces. Both must load as the same set, so a missing and a null
    // refresh token mean the same.
    for (const char* text :
         {R"({"scope":"s","access_token":"a","expires_at":5,"extra":1})",
          R"({"access_token":"a","refresh_token":null,"expires_at":5,"scope":"s"})"}) {
        backend_->put(kService, kAccount, text);
        auto loaded = store::load_tokens();
        // The outer value says that the read worked, the inner one that an item was found; both
        // must hold before the double dereference.
        ASSERT_TRUE(loaded && *loaded) << text;
        EXPECT_EQ(**loaded, (types::XTokenSet{"a", std::nullopt, 5, "s"}));
        ASSERT_TRUE(store::save_tokens(**loaded));
        EXPECT_EQ(backend_->get(kService, kAccount),
                  R"({"access_token":"a","refresh_token":null,"expires_at":5,"scope":"s"})");
    }
    ASSERT_TRUE(store::save_tokens({"a", "r", 6, "s"}));
    EXPECT_EQ(backend_->get(kService, kAccount),
              R"({"access_token":"a","refresh_token":"r","expires_at":6,"scope":"s"})");
    ASSERT_TRUE(store::clear_tokens());
    EXPECT_FALSE(backend_->get(kService, kAccount));
    // Clearing when nothing is stored still succeeds.
    EXPECT_TRUE(store::clear_tokens());
}

TEST_F(XStoreTest, AnUnreadableItemIsOtherAndStaysStored) {
    // With nothing stored the read succeeds and holds no set, which callers must tell apart from
    // an error.
    auto none = store::load_tokens();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // One fault per text: no scope, no access token, no expiry, a fractional expiry, a repeated
    // key, and a second JSON value after the first.
    for (const char* text : {R"({"access_token":"a","expires_at":5})",
                             R"({"refresh_token":"r","expires_at":5,"scope":"s"})",
                             R"({"access_token":"a","scope":"s"})",
                             R"({"access_token":"a","expires_at":5.5,"scope":"s"})",
                             R"({"access_token":"a","expires_at":5,"scope":"s","scope":"t"})",
                             R"({"access_token":"a","expires_at":5,"scope":"s"} {})"}) {
        backend_->put(kService, kAccount, text);
        auto loaded = store::load_tokens();
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().kind, XErrorKind::Other);
        EXPECT_TRUE(loaded.error().message.starts_with("failed to parse stored tokens: "));
        EXPECT_EQ(backend_->get(kService, kAccount), text);
    }
    // A keyring that refuses the lookup must give an error too, not the empty result that means no
    // item.
    backend_->fail_lookup(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "no bus"});
    auto failed = store::load_tokens();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, XErrorKind::Other);
}

TEST_F(XStoreTest, ASnapshotIsWrittenWholeWithEveryKeyAndReadsBack) {
    // Just the required fields and one count are set, so the expected text shows that unset fields
    // are written as null rather than left out.
    const types::XAccountDetails details{
        .profile = {.id = "1", .name = "N", .username = "u"},
        .recent_posts = {{.id = "p",
                          .text = "t",
                          .public_metrics = types::XPostMetrics{.like_count = 3}}},
        .cached_at_unix = 42};
    // Neither "new" nor "dir" exists yet; saving has to create both.
    ASSERT_TRUE(cache::save(dir() / "new" / "dir", details));
    EXPECT_EQ(
        read_text(dir() / "new" / "dir" / "x_cache.json"),
        R"({"details":{"profile":{"id":"1","name":"N","username":"u","profileImageUrl":null,)"
        R"("publicMetrics":null,"verified":null,"createdAt":null},"recentPosts":[{"id":"p",)"
        R"("text":"t","createdAt":null,"publicMetrics":{"retweetCount":null,"replyCount":null,)"
        R"("likeCount":3,"quoteCount":null}}],"cachedAtUnix":42}})");
    EXPECT_EQ(cache::load(dir() / "new" / "dir").value(), details);
    ASSERT_TRUE(cache::clear(dir() / "new" / "dir"));
    EXPECT_FALSE(std::filesystem::exists(dir() / "new" / "dir" / "x_cache.json"));
    EXPECT_TRUE(cache::clear(dir() / "new" / "dir"));
}

TEST_F(XStoreTest, AnythingButAWholeSnapshotReadsAsNone) {
    // A valid profile shared by the texts below, so that what makes them unreadable lies outside
    // it.
    const std::string profile = R"("profile":{"id":"1","name":"N","username":"u"})";
    EXPECT_FALSE(cache::load(dir()).value());
    // A missing or null part, text after the closing brace, and a negative or fractional count all
    // discard the whole snapshot; nothing is read in part.
    for (
        const std::string& text : {
            std::string(),
            std::string("{}"),
            std::string(R"({"details":null})"),
            std::string(
                R"({"details":{"profile":{"id":"1","username":"u"},"recentPosts":[],"cachedAtUnix":1}})"),
            R"({"details":{)" + profile + R"(,"cachedAtUnix":1}})",
            R"({"details":{)" + profile + R"(,"recentPosts":null,"cachedAtUnix":1}})",
            R"({"details":{)" + profile + R"(,"recentPosts":[]}})",
            R"({"details":{)" + profile + R"(,"recentPosts":[],"cachedAtUnix":1}} x)",
            R"({"details":{)" + profile +
                R"(,"recentPosts":[{"id":"p","text":"t","publicMetrics":{"likeCount":-1}}],"cachedAtUnix":1}})",
            R"({"details":{)" + profile +
                R"(,"recentPosts":[{"id":"p","text":"t","publicMetrics":{"likeCount":1.5}}],"cachedAtUnix":1}})",
        }) {
        write_cache(text);
        EXPECT_FALSE(cache::load(dir()).value()) << text;
    }
    // Unknown keys at every level are ignored; null metrics read as none.
    write_cache(R"({"v":2,"details":{"extra":1,"profile":{"id":"1","name":"N","username":"u",)"
                R"("publicMetrics":{"tweetCount":null,"z":0}},"recentPosts":[{"id":"p","text":"t",)"
                R"("publicMetrics":null,"y":[]}],"cachedAtUnix":7}})");
    auto read = cache::load(dir()).value();
    ASSERT_TRUE(read);
    // A metrics object whose known counts are null or absent is still present, with all its counts
    // unset, unlike the post's null metrics below.
    EXPECT_EQ(read->profile.public_metrics, types::XPublicMetrics{});
    EXPECT_FALSE(read->recent_posts.at(0).public_metrics);
    EXPECT_EQ(read->cached_at_unix, 7);
}

TEST(XErrorJson, IsKindThenMessage) {
    // ordered_json keeps insertion order, so the dump also fixes that kind comes before message.
    nlohmann::ordered_json out = types::network("X API request failed");
    EXPECT_EQ(out.dump(), R"({"kind":"Network","message":"X API request failed"})");
}

}  // namespace
}  // namespace brindlecove::connectors::x
