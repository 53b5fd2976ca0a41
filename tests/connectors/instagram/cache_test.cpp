// The Instagram records, the cache file and the stored token set: every member always written,
// strict reading, the identity-map pairing only for details with a profile.

#include "connectors/instagram/cache.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include "cloud/identity_map.hpp"
#include "connectors/framework/json_file.hpp"
#include "connectors/instagram/store.hpp"
#include "fixture.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::instagram {
namespace {

namespace fs = std::filesystem;
using testing::InstagramTest;
using types::InstagramAccountDetails;
using types::InstagramError;
using types::InstagramErrorKind;

// Serves both as input and as the exact text expected back, so its members stand in the order in
// which they are written, and optionals without a value are written as null.
constexpr const char* kWithProfile =
    R"({"details":{"profile":{"instagramUserId":"IG1","username":"maker","name":null,)"
    R"("biography":null,"profilePictureUrl":null,"followersCount":7,"followsCount":null,)"
    R"("mediaCount":null,"website":null},"recentMedia":[{"mediaId":"m1","caption":null,)"
    R"("mediaType":"IMAGE","mediaUrl":null,"thumbnailUrl":null,"permalink":"https://p/1",)"
    R"("timestamp":"t","likeCount":3,"commentsCount":null}],"permissionNotice":null,)"
    R"("cachedAtUnix":5}})";

class InstagramCacheTest : public InstagramTest {
  protected:
    // Puts any text in place, including text that cache::save would not produce. The temporary
    // stream closes with the statement, so a following load sees all of it.
    void write_cache(const std::string& text) { std::ofstream(dir_ / cache::kCacheFile) << text; }
    std::string read_cache() const {
        return connectors::framework::json_file::read_text(dir_ / cache::kCacheFile)
            .value()
            .value_or("");
    }
};

// Follows one directory through a save with a profile, a save with only a notice, and a clear,
// checking the cache file and the identity map side by side.
TEST_F(InstagramCacheTest, SavedDetailsReadBackAndPairTheProfile) {
    auto details = support::json::from_text<types::InstagramCache>(kWithProfile);
    ASSERT_TRUE(details) << details.error().to_string();
    // Neither level exists yet, so the save has to create both directories.
    const fs::path nested = dir_ / "not" / "yet";
    ASSERT_TRUE(cache::save(nested, *details));
    // Compared as text, not as parsed values, so the order of members and the written nulls count
    // too.
    EXPECT_EQ(connectors::framework::json_file::read_text(nested / cache::kCacheFile),
              kWithProfile);
    EXPECT_EQ(cache::load(nested).value(), details->details);
    // Saving details with a profile also records the account id in the identity map, a file apart
    // from the cache.
    EXPECT_EQ(cloud::identity_map::lookup(nested, "instagram"), "IG1");
    EXPECT_EQ(cache::cached_account(nested).value(), "IG1");

    // The notice replaces the profile in the file and leaves the pairing as it was.
    InstagramAccountDetails notice;
    notice.permission_notice = std::string(types::messages::kPermissionNotice);
    notice.cached_at_unix = 9;
    ASSERT_TRUE(cache::save(nested, {notice}));
    EXPECT_EQ(cache::load(nested).value(), notice);
    EXPECT_EQ(cloud::identity_map::lookup(nested, "instagram"), "IG1");
    // The two sources now differ on purpose: cached_account reads the profile in the cache, which
    // is gone, while the identity map still remembers IG1.
    EXPECT_EQ(cache::cached_account(nested).value(), std::nullopt);

    ASSERT_TRUE(cache::clear(nested));
    // Clearing again, with the file already gone, must succeed.
    ASSERT_TRUE(cache::clear(nested));
    EXPECT_FALSE(fs::exists(nested / cache::kCacheFile));
    // A missing file is a successful load with no value, not an error.
    EXPECT_EQ(cache::load(nested).value(), std::nullopt);
}

// In a directory that never held a profile, saving a notice must not even create the identity map
// file.
TEST_F(InstagramCacheTest, ANoticeAloneNeverPairs) {
    InstagramAccountDetails notice;
    notice.permission_notice = "n";
    ASSERT_TRUE(cache::save(dir_.path(), {notice}));
    EXPECT_FALSE(fs::exists(dir_ / cloud::identity_map::kFileName));
}

// A damaged cache is treated like a missing one: load succeeds and gives nothing, so callers need
// no separate path for it.
TEST_F(InstagramCacheTest, UnreadableFilesReadAsNothing) {
    // The rows break one rule each: null or missing details, no recentMedia, no cachedAtUnix, a
    // negative count, a media entry without permalink, one without timestamp, a member given
    // twice, text after the end, and a byte that is not UTF-8.
    const char* unreadable[] = {
        R"({"details":null})",
        R"({})",
        R"({"details":{"profile":null,"permissionNotice":"n","cachedAtUnix":1}})",
        R"({"details":{"profile":null,"recentMedia":[],"permissionNotice":"n"}})",
        R"({"details":{"profile":{"instagramUserId":"IG1","username":"u","followersCount":-1},)"
        R"("recentMedia":[],"cachedAtUnix":1}})",
        R"({"details":{"profile":null,"recentMedia":[{"mediaId":"m","mediaType":"IMAGE",)"
        R"("timestamp":"t"}],"cachedAtUnix":1}})",
        R"({"details":{"profile":null,"recentMedia":[{"mediaId":"m","mediaType":"IMAGE",)"
        R"("permalink":"p"}],"cachedAtUnix":1}})",
        R"({"details":{"profile":null,"recentMedia":[],"cachedAtUnix":1,"cachedAtUnix":2}})",
        R"({"details":{"profile":null,"recentMedia":[],"cachedAtUnix":1}} x)",
        "\xff",
    };
    for (const char* text : unreadable) {
        write_cache(text);
        EXPECT_EQ(cache::load(dir_.path()).value(), std::nullopt) << text;
    }

    // Unknown members at any level are skipped; a media entry needs none of its optionals.
    write_cache(
        R"({"extra":1,"details":{"x":[1],"profile":null,"recentMedia":[{"mediaId":"m",)"
        R"("mediaType":"IMAGE","permalink":"p","timestamp":"t","y":{}}],"cachedAtUnix":1}})");
    // This text also leaves out permissionNotice, which is optional, while recentMedia and
    // cachedAtUnix are required.
    auto read = cache::load(dir_.path()).value();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->recent_media.size(), 1u);
    EXPECT_EQ(read->recent_media[0].caption, std::nullopt);
}

// An ordinary file stands where a parent directory is needed, so the directory cannot be created
// on any platform, and the save has to report that.
TEST_F(InstagramCacheTest, ASaveWhoseDirectoryCannotBeMadeFails) {
    std::ofstream(dir_ / "file") << "x";
    auto failed = cache::save(dir_ / "file" / "data", {InstagramAccountDetails{}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("failed to create cache directory: ")) << failed.error();
}

// Token sets go through the secret store as one JSON text. Unlike the cache, a damaged token set
// is an error and not an empty result.
TEST_F(InstagramCacheTest, TokenSetsAreStoredCompactAndReadStrictly) {
    EXPECT_EQ(store::load_tokens().value(), std::nullopt);
    ASSERT_TRUE(store::save_tokens({"tok", 12, "a,b"}));
    // The exact text is compared: no spaces, and members in this order.
    EXPECT_EQ(secrets_->get(testing::kService, "oauth_tokens"),
              R"({"access_token":"tok","expires_at":12,"scope":"a,b"})");
    EXPECT_EQ(store::load_tokens().value(), (types::InstagramTokenSet{"tok", 12, "a,b"}));

    // The first text lacks the scope, the second has its expiry as a string; neither is filled in
    // or converted.
    for (const char* text : {R"({"access_token":"tok","expires_at":12})",
                             R"({"access_token":"tok","expires_at":"12","scope":"s"})"}) {
        secrets_->put(testing::kService, "oauth_tokens", text);
        auto loaded = store::load_tokens();
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().kind, InstagramErrorKind::Other);
        EXPECT_TRUE(loaded.error().message.starts_with("failed to parse stored tokens: "))
            << loaded.error().message;
    }

    ASSERT_TRUE(store::delete_tokens());
    // Deleting when nothing is stored succeeds as well.
    ASSERT_TRUE(store::delete_tokens());
    // Makes the store refuse writes, to show that a failed save reaches the caller as an error of
    // kind Other.
    secrets_->fail_store(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    auto refused = store::save_tokens({"tok", 1, "s"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, InstagramErrorKind::Other);
    EXPECT_TRUE(refused.error().message.starts_with("secure storage write failed: "))
        << refused.error().message;
}

// Only the Page id is handed out, but the stored record still has to be complete.
TEST_F(InstagramCacheTest, ThePrimaryPageIdIsReadPastItsToken) {
    EXPECT_EQ(store::primary_page_id(), std::nullopt);
    store_page("P1");
    EXPECT_EQ(store::primary_page_id(), "P1");
    // The id is present here but the token is not, and the record then gives no id at all.
    secrets_->put(testing::kPageService, "page_token", R"({"page_id":"P1"})");
    EXPECT_EQ(store::primary_page_id(), std::nullopt);
}

// The kind is written by its name and not as a number, and it comes before the message.
TEST(InstagramErrorTest, WrittenAsKindThenMessage) {
    EXPECT_EQ(nlohmann::ordered_json(types::not_connected()).dump(),
              R"({"kind":"NotConnected","message":"No Instagram session is stored."})");
    EXPECT_EQ(nlohmann::ordered_json(InstagramError{InstagramErrorKind::RateLimited, "x"}).dump(),
              R"({"kind":"RateLimited","message":"x"})");
}

}  // namespace
}  // namespace brindlecove::connectors::instagram
