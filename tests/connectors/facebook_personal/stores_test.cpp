// facebook_personal_cache.json and the stored token set.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "connectors/facebook_personal/cache.hpp"
#include "connectors/facebook_personal/user_store.hpp"
#include "fixture.hpp"

namespace brindlecove::connectors::facebook_personal {
namespace {

using types::FacebookPersonalCache;
using types::FacebookPersonalErrorKind;

// Exercises the two places where the connector keeps data: the JSON cache file, reached through a
// directory path, and the token set, kept as JSON text in the secret store. Tests go through the
// public load, save and clear calls, and plant raw text behind their back where a damaged store is
// wanted. The two differ on bad content: the cache loads as an empty one, while the token store
// returns an error. In both, clearing what is already gone succeeds.
class FacebookPersonalStoresTest : public testing::FacebookPersonalTest {
  protected:
    std::filesystem::path file() const { return dir_.path() / "facebook_personal_cache.json"; }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next load. Earlier content is replaced.
    void write(const std::string& text) const { std::ofstream(file()) << text; }
};

TEST_F(FacebookPersonalStoresTest, AnUnreadableCacheIsTheEmptyCache) {
    // No file has been written yet; its absence is a successful load of the empty cache, not an
    // error.
    EXPECT_EQ(cache::load(dir_.path()).value(), FacebookPersonalCache{});
    for (const char* text : {"", "{}", "not json", R"({"profile":{"name":"N","cachedAtUnix":1}})",
                             R"({"profile":{"userId":"U","name":"N","cachedAtUnix":1,)"
                             R"("grantedScopes":{"userPosts":true,"userPhotos":true}}})",
                             R"({"profile":null}  x)"}) {
        // One bad part drops the whole cache: the fourth text lacks userId, the fifth has
        // grantedScopes without userVideos, and the last is a complete object followed by a stray
        // x.
        write(text);
        EXPECT_EQ(cache::load(dir_.path()).value(), FacebookPersonalCache{}) << text;
    }
}

TEST_F(FacebookPersonalStoresTest, ACacheReadsWithDefaultsAndTheLaterConversationWins) {
    // The key p occurs twice on purpose. Repeated keys in this map are accepted and the second
    // entry replaces the first, so the time read back is 2 and not 1. The profile leaves out its
    // lists and scopes, which then take their defaults.
    write(R"({"profile":{"userId":"U","name":"N","cachedAtUnix":1},"post_comments":{)"
          R"("p":{"postId":"p","comments":[],"cachedAtUnix":1,"includedMediaComments":false},)"
          R"("p":{"postId":"p","comments":[],"cachedAtUnix":2,"includedMediaComments":true}}})");
    const FacebookPersonalCache cache = cache::load(dir_.path()).value();
    ASSERT_TRUE(cache.profile);
    EXPECT_TRUE(cache.profile->posts.empty());
    EXPECT_FALSE(cache.profile->granted_scopes.user_posts);
    EXPECT_EQ(cache.post_comments.at("p").cached_at_unix, 2);
}

TEST_F(FacebookPersonalStoresTest, SaveCreatesTheDirectoryAndClearForgetsTheFile) {
    // Neither level exists yet, so save has to create both.
    const auto nested = dir_.path() / "new" / "dir";
    FacebookPersonalCache cache;
    cache.profile = types::FacebookPersonalProfile{.user_id = "U", .name = "N"};
    ASSERT_TRUE(cache::save(nested, cache));
    EXPECT_EQ(cache::load(nested).value(), cache);
    ASSERT_TRUE(cache::clear(nested));
    EXPECT_FALSE(std::filesystem::exists(nested / "facebook_personal_cache.json"));
    // The file went with the first clear; a second one still reports success.
    EXPECT_TRUE(cache::clear(nested));

    // A directory where the file's parent should be: the create step fails.
    std::ofstream(dir_.path() / "blocker") << "x";
    // blocker is a regular file, so no directory can be created beneath it and save returns the
    // error.
    auto failed = cache::save(dir_.path() / "blocker" / "sub", cache);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("failed to create cache directory: ")) << failed.error();
}

TEST_F(FacebookPersonalStoresTest, TheTokenSetRoundTripsAndAMalformedOneIsOther) {
    // Nothing stored is a successful load holding nullopt, apart from the error a damaged set
    // gives.
    EXPECT_EQ(user_store::load_tokens().value(), std::nullopt);
    const types::FacebookPersonalTokenSet set{"tok", 99, "a,b"};
    ASSERT_TRUE(user_store::save_tokens(set));
    // Pins the exact stored text, key names and order included, and not just that the set reads
    // back.
    EXPECT_EQ(secrets_->get(testing::kService, "oauth_tokens"),
              R"({"access_token":"tok","expires_at":99,"scope":"a,b"})");
    EXPECT_EQ(user_store::load_tokens().value(), std::optional(set));

    // Put straight into the store, past save_tokens, with the scope key left out.
    secrets_->put(testing::kService, "oauth_tokens", R"({"access_token":"t","expires_at":1})");
    auto broken = user_store::load_tokens();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, FacebookPersonalErrorKind::Other);
    EXPECT_TRUE(broken.error().message.starts_with("failed to parse stored tokens: "));

    // Clearing does not depend on the stored text being readable: the malformed set is still there
    // at this point.
    ASSERT_TRUE(user_store::clear_tokens());
    EXPECT_FALSE(secrets_->get(testing::kService, "oauth_tokens"));
    EXPECT_TRUE(user_store::clear_tokens());
}

}  // namespace
}  // namespace brindlecove::connectors::facebook_personal
