// The JSON form of the YouTube records: compact, every key written, optional keys missing or
// null alike, required keys, repeated keys and trailing text refused.

#include "connectors/youtube/types.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/json.hpp"

namespace brindlecove::connectors::youtube::types {
namespace {

namespace json = support::json;

// The texts are compared whole, so key order, spacing and the spelling of each key are all part of
// the check.
TEST(YoutubeTypesTest, RecordsWriteEveryKeyCompactly) {
    EXPECT_EQ(json::to_text(TokenSet{"a", std::nullopt, 5, "s"}),
              R"({"access_token":"a","refresh_token":null,"expires_at":5,"scope":"s"})");

    // Only some fields are set; each optional left empty must still appear as null instead of
    // being dropped.
    YoutubeChannelDetails details;
    details.channel_id = "UC1";
    details.title = "T";
    details.cached_at_unix = 9;
    // The values are positional: the 3 is the sixth, so it must come out as `likeCount` while the
    // view and comment counts on either side stay null.
    details.recent_videos.push_back({"v", "V", std::nullopt, "", std::nullopt, 3, std::nullopt});
    EXPECT_EQ(
        json::to_text(details),
        R"({"channelId":"UC1","title":"T","customUrl":null,"description":"",)"
        R"("thumbnailUrl":null,"subscriberCount":null,"videoCount":null,"viewCount":null,)"
        R"("publishedAt":null,"recentVideos":[{"videoId":"v","title":"V","thumbnailUrl":null,)"
        R"("publishedAt":"","viewCount":null,"likeCount":3,"commentCount":null}],)"
        R"("cachedAtUnix":9})");

    EXPECT_EQ(json::to_text(YoutubePage<YoutubeVideoSummary>{}),
              R"({"items":[],"nextPageToken":null})");
    // The wrapper's own key is `cached_at_unix`, in snake case, while the page inside keeps its
    // camel case keys.
    EXPECT_EQ(json::to_text(YoutubeCachedPage<YoutubeVideoSummary>{{}, 7}),
              R"({"page":{"items":[],"nextPageToken":null},"cached_at_unix":7})");
    EXPECT_EQ(
        json::to_text(YoutubeCache{}),
        R"({"channel_etag":null,"uploads_playlist_id":null,"playlist_etag":null,"details":null})");

    // `ordered_json` keeps keys in the order they were inserted, so the dump shows the order in
    // which `to_json` writes them.
    nlohmann::ordered_json error;
    to_json(error, not_connected());
    EXPECT_EQ(error.dump(), R"({"kind":"NotConnected","message":"No YouTube session is stored."})");
}

TEST(YoutubeTypesTest, OptionalKeysMayBeMissingOrNull) {
    // `refresh_token` is left out here and must read as empty, just as an explicit null would.
    auto set = json::from_text<TokenSet>(R"({"access_token":"a","expires_at":5,"scope":"s"})");
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (TokenSet{"a", std::nullopt, 5, "s"}));

    // Leaves out every optional key and adds an unknown one, which must be passed over, nested
    // value included.
    const std::string bare =
        R"({"channelId":"UC1","title":"T","description":"","recentVideos":[],"cachedAtUnix":9,)"
        R"("newerKey":{"x":[1,2]}})";
    auto details = json::from_text<YoutubeChannelDetails>(bare);
    ASSERT_TRUE(details) << details.error().to_string();
    EXPECT_EQ(details->subscriber_count, std::nullopt);
    // Writing turns the missing keys into nulls, so reading that text back to an equal record
    // shows that both forms mean the same.
    EXPECT_EQ(json::from_text<YoutubeChannelDetails>(json::to_text(*details)), *details);

    // Three keys are missing and the fourth is null, which together equal a default cache. The
    // space after the object is accepted, unlike other trailing text.
    auto cache = json::from_text<YoutubeCache>(R"({"details":null} )");
    ASSERT_TRUE(cache);
    EXPECT_EQ(*cache, YoutubeCache{});
}

TEST(YoutubeTypesTest, ReadingRefusesWhatTheRulesRefuse) {
    // An unfinished object ending in a comma: each row that uses it adds the remaining keys and
    // the closing brace.
    const std::string details_head = R"({"channelId":"UC1","title":"T","description":"",)";
    struct Case {
        const char* name;
        std::string text;
        bool (*reads)(const std::string&);
        const char* in_message;
    };
    // The three readers capture nothing, which is what lets them convert to the plain function
    // pointer in `Case`; a capture would stop the table from compiling.
    const auto token = [](const std::string& t) {
        return json::from_text<TokenSet>(t).has_value();
    };
    const auto details = [](const std::string& t) {
        return json::from_text<YoutubeChannelDetails>(t).has_value();
    };
    const auto page = [](const std::string& t) {
        return json::from_text<YoutubePage<YoutubeVideoSummary>>(t).has_value();
    };
    // Rows 0 and 2 are picked by index below, so new rows belong at the end. The count beyond 64
    // bits is 2^64, one more than the largest unsigned 64-bit value, 18446744073709551615.
    const Case cases[] = {
        {"token without scope", R"({"access_token":"a","expires_at":5})", token, "scope"},
        {"token without expiry", R"({"access_token":"a","scope":"s"})", token, "expires_at"},
        {"repeated key", R"({"access_token":"a","access_token":"b","expires_at":5,"scope":"s"})",
         token, "duplicate field"},
        {"text after the object", R"({"access_token":"a","expires_at":5,"scope":"s"} x)", token,
         ""},
        {"second object", R"({"access_token":"a","expires_at":5,"scope":"s"}{})", token, ""},
        {"details without recentVideos", details_head + R"("cachedAtUnix":1})", details,
         "recentVideos"},
        {"details without cachedAtUnix", details_head + R"("recentVideos":[]})", details,
         "cachedAtUnix"},
        {"negative count", details_head + R"("recentVideos":[],"cachedAtUnix":1,"viewCount":-1})",
         details, ""},
        {"fractional count",
         details_head + R"("recentVideos":[],"cachedAtUnix":1,"viewCount":1.5})", details, ""},
        {"count beyond 64 bits",
         details_head + R"("recentVideos":[],"cachedAtUnix":1,"viewCount":18446744073709551616})",
         details, ""},
        {"page without items", R"({"nextPageToken":null})", page, "items"},
    };
    // EXPECT rather than ASSERT lets the loop go on, so one run names every row that was wrongly
    // accepted.
    for (const Case& c : cases) {
        EXPECT_FALSE(c.reads(c.text)) << c.name;
    }
    // Refusal alone does not show the reason, so the missing and the repeated key are also looked
    // up by name in the error text.
    auto error = json::from_text<TokenSet>(cases[0].text).error().to_string();
    EXPECT_NE(error.find("missing field `scope`"), std::string::npos) << error;
    error = json::from_text<TokenSet>(cases[2].text).error().to_string();
    EXPECT_NE(error.find("duplicate field `access_token`"), std::string::npos) << error;
}

}  // namespace
}  // namespace brindlecove::connectors::youtube::types
