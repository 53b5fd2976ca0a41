// The TikTok records, the stored token set and the cache file: every member always written in
// its order, strict reading, and an unreadable item or file left as it is.

#include <filesystem>
#include <fstream>
#include <string>

#include "connectors/framework/json_file.hpp"
#include "connectors/tiktok/cache.hpp"
#include "connectors/tiktok/store.hpp"
#include "fixture.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::tiktok {
namespace {

using testing::TikTokTest;
using types::TikTokError;
using types::TikTokErrorKind;
using types::TikTokTokenSet;

// The exact text a snapshot is written as: optional members without a value appear as null instead
// of being left out. The negative createdAtUnix is valid, unlike the negative view count refused
// further down.
constexpr const char* kDetails =
    R"({"profile":{"openId":"OID1","unionId":null,"avatarUrl":null,"displayName":"Maker",)"
    R"("username":null,"bioDescription":null,"isVerified":null,"followerCount":null,)"
    R"("followingCount":null,"likesCount":null,"videoCount":null},"recentVideos":[{"videoId":)"
    R"("v1","title":null,"videoDescription":null,"coverImageUrl":null,"shareUrl":null,)"
    R"("durationSecs":null,"createdAtUnix":-5,"viewCount":3,"likeCount":null,)"
    R"("commentCount":null,"shareCount":null}],"cachedAtUnix":5})";

class TikTokRecordsTest : public TikTokTest {
  protected:
    // Replaces the whole file, and the temporary stream closes it before the next line reads it.
    void write_cache(const std::string& text) { std::ofstream(dir_ / cache::kCacheFile) << text; }
};

TEST_F(TikTokRecordsTest, TheTokenSetIsStoredInItsOrderAndReadStrictly) {
    const TikTokTokenSet set{"a", std::nullopt, 42, ""};
    ASSERT_TRUE(store::save_tokens(set));
    // The missing refresh token is written as null and the empty scope as "", so neither member
    // disappears from the stored text.
    EXPECT_EQ(secrets_->get(testing::kService, "oauth_tokens"),
              R"({"access_token":"a","refresh_token":null,"expires_at":42,"scope":""})");
    EXPECT_EQ(store::load_tokens().value(), std::optional<TikTokTokenSet>(set));

    // The members' order doesn't save it: without scope the entry is an error and not a set with
    // an empty scope.
    secrets_->put(testing::kService, "oauth_tokens", R"({"expires_at":1,"access_token":"a"})");
    auto no_scope = store::load_tokens();
    ASSERT_FALSE(no_scope);
    EXPECT_EQ(no_scope.error().kind, TikTokErrorKind::Other);
    EXPECT_TRUE(no_scope.error().message.starts_with("failed to parse stored tokens: "))
        << no_scope.error().message;

    secrets_->put(testing::kService, "oauth_tokens", "not json");
    EXPECT_EQ(store::load_tokens().error().kind, TikTokErrorKind::Other);
    // A failed load neither clears nor rewrites the entry.
    EXPECT_EQ(secrets_->get(testing::kService, "oauth_tokens"), "not json");

    (void)secrets_->clear({testing::kService, "oauth_tokens"});
    // No entry at all is a success that holds nothing, which lets a caller tell "never connected"
    // from "can't be read".
    EXPECT_EQ(store::load_tokens().value(), std::optional<TikTokTokenSet>{});
}

TEST_F(TikTokRecordsTest, TheCacheReadsOnlyWholeSnapshots) {
    write_cache(std::string(R"({"details":)") + kDetails + "}");
    auto details = cache::load(dir_.path()).value();
    ASSERT_TRUE(details);
    EXPECT_EQ(support::json::to_text(*details), kDetails);
    // The account is the openId of the cached profile.
    EXPECT_EQ(cache::cached_account(dir_.path()).value(), "OID1");

    // The least a snapshot needs: the two required profile members, a list that may be empty, and
    // the time. Absent optional members are accepted.
    const std::string profile_only =
        R"({"profile":{"openId":"O","displayName":"D"},"recentVideos":[],"cachedAtUnix":1})";
    write_cache(R"({"details":)" + profile_only + "}");
    ASSERT_TRUE(cache::load(dir_.path()).value());
    EXPECT_TRUE(cache::load(dir_.path()).value()->recent_videos.empty());

    // Each text breaks one rule: no details, null details, an empty file, text after the object,
    // then in turn a missing openId, displayName, recentVideos, cachedAtUnix and videoId, and last
    // a view count that is negative or not whole. One bad video is enough to refuse the whole
    // snapshot.
    for (const std::string& damaged :
         {std::string("{}"), std::string(R"({"details":null})"), std::string(""),
          std::string(R"({"details":null} x)"),
          std::string(R"({"details":{"profile":{"displayName":"D"},"recentVideos":[],)"
                      R"("cachedAtUnix":1}})"),
          std::string(R"({"details":{"profile":{"openId":"O"},"recentVideos":[],)"
                      R"("cachedAtUnix":1}})"),
          std::string(R"({"details":{"profile":{"openId":"O","displayName":"D"},)"
                      R"("cachedAtUnix":1}})"),
          std::string(R"({"details":{"profile":{"openId":"O","displayName":"D"},)"
                      R"("recentVideos":[]}})"),
          std::string(R"({"details":{"profile":{"openId":"O","displayName":"D"},)"
                      R"("recentVideos":[{"title":"t"}],"cachedAtUnix":1}})"),
          std::string(R"({"details":{"profile":{"openId":"O","displayName":"D"},)"
                      R"("recentVideos":[{"videoId":"v","viewCount":-1}],"cachedAtUnix":1}})"),
          std::string(R"({"details":{"profile":{"openId":"O","displayName":"D"},)"
                      R"("recentVideos":[{"videoId":"v","viewCount":1.5}],"cachedAtUnix":1}})")}) {
        write_cache(damaged);
        // Damage reads as no cache rather than as an error, so the caller has one case to handle;
        // the account is refused along with the details.
        EXPECT_EQ(cache::load(dir_.path()).value(), std::nullopt) << damaged;
        EXPECT_EQ(cache::cached_account(dir_.path()).value(), std::nullopt) << damaged;
    }
    std::filesystem::remove(dir_ / cache::kCacheFile);
    EXPECT_EQ(cache::load(dir_.path()).value(), std::nullopt);
    // Clearing when the file is already gone still counts as success.
    EXPECT_TRUE(cache::clear(dir_.path()));
}

TEST_F(TikTokRecordsTest, ErrorsReachThePageAsKindAndMessage) {
    // The kind is written as its name and not as a number, so the page can match on it.
    EXPECT_EQ(nlohmann::ordered_json(
                  TikTokError{TikTokErrorKind::RateLimited, "Rate limited by the provider."})
                  .dump(),
              R"({"kind":"RateLimited","message":"Rate limited by the provider."})");
    EXPECT_EQ(nlohmann::ordered_json(types::not_connected()).dump(),
              R"({"kind":"NotConnected","message":"No TikTok session is stored."})");
}

}  // namespace
}  // namespace brindlecove::connectors::tiktok
