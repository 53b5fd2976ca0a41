// youtube_extras_cache.json and the page records it holds: what reads, what counts as the
// empty record, and how the file is written.

#include "connectors/youtube/extras_cache.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/youtube/cache.hpp"
#include "support/json.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::youtube {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;
using types::YoutubeExtrasCache;

// The exact text of a saved default record. Absent members are written as null instead of being
// left out, in this key order and without spaces. The save test compares whole texts, so a
// renamed, added or reordered member has to be changed here too.
constexpr std::string_view kAllNull =
    R"({"subscriptions_first_page":null,"playlists_first_page":null,"liked_videos_first_page":null,)"
    R"("subscription_activity_first_page":null,"creator_analytics":null})";

// The helpers go to the file directly and not through the cache functions, so a test can plant
// texts that a save would not produce and can check the exact text a save leaves. file() has to
// name the file that the cache functions derive from the same directory.
class ExtrasCacheTest : public ::testing::Test {
  protected:
    fs::path file() const { return dir_ / "youtube_extras_cache.json"; }
    // The temporary stream is closed at the end of the statement, so the text is complete on disk
    // before the next call loads it. Opening truncates, so each write replaces what was there.
    void write(std::string_view text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    TempDir dir_{"brindlecove-yt-extras"};
};

TEST_F(ExtrasCacheTest, FilesThatDoNotReadCountAsTheEmptyRecord) {
    // The page has no nextPageToken and the item has no thumbnailUrl, itemCount or publishedAt.
    // The checks further down use this to show that absent optional members read as nullopt.
    const std::string playlists =
        R"({"page":{"items":[{"playlistId":"p","title":"t","description":""}]},"cached_at_unix":5})";
    // Each text breaks one rule: no text at all, an array at the top, a string where a record
    // belongs, a key given twice, text after the closing brace, a missing brace, and then records
    // whose required member is absent or null.
    const char* unreadable[] = {
        "",
        "[]",
        R"({"playlists_first_page":"text"})",
        R"({"playlists_first_page":null,"playlists_first_page":null})",
        R"({"creator_analytics":null} x)",
        R"({"playlists_first_page":{"page":{"items":[]},"cached_at_unix":1})",  // cut short
        // A cached subscription without `subscribedAt`.
        R"({"subscriptions_first_page":{"page":{"items":[{"channelId":"c","title":"t","description":""}]},"cached_at_unix":1}})",
        // An activity without `title`.
        R"({"subscription_activity_first_page":{"page":{"items":[{"channelTitle":"","publishedAt":""}]},"cached_at_unix":1}})",
        // A liked video whose publishedAt is null.
        R"({"liked_videos_first_page":{"page":{"items":[{"videoId":"v","title":"t","channelTitle":"","publishedAt":null}]},"cached_at_unix":1}})",
    };
    EXPECT_EQ(cache::load_extras(dir_.path()).value(), YoutubeExtrasCache{});  // no file
    // One file is rewritten for each text, and the text is streamed into the message because the
    // line alone would not tell which one was read.
    for (const char* text : unreadable) {
        write(text);
        EXPECT_EQ(cache::load_extras(dir_.path()).value(), YoutubeExtrasCache{}) << text;
    }

    // Missing members, nulls and unknown keys read; a missing optional record key reads as none.
    write(R"( {"newer_key":1,"playlists_first_page":)" + playlists +
          R"(,"creator_analytics":null} )");
    const auto loaded = cache::load_extras(dir_.path()).value();
    ASSERT_TRUE(loaded.playlists_first_page);
    EXPECT_EQ(loaded.playlists_first_page->cached_at_unix, 5);
    EXPECT_EQ(loaded.playlists_first_page->page.items.at(0).item_count, std::nullopt);
    EXPECT_EQ(loaded.playlists_first_page->page.next_page_token, std::nullopt);

    // A null videoId reads like an absent one. An empty publishedAt is accepted here, since a
    // string is there even though it is empty.
    write(
        R"({"subscription_activity_first_page":{"page":{"items":[{"videoId":null,"channelTitle":"c","title":"t","publishedAt":""}]},"cached_at_unix":1}})");
    const auto activity = cache::load_extras(dir_.path()).value().subscription_activity_first_page;
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->page.items.at(0).video_id, std::nullopt);

    // A file that is there but cannot be read (a folder in its place) is no empty record: the
    // read and an update answer its refusal, which names it, and the update writes nothing.
    fs::remove(file());
    fs::create_directory(file());
    // Only the start of the message is compared. What follows the colon is the reason for the
    // refusal, which this test leaves open.
    const std::string refused = "could not use '" + file().string() + "': ";
    const auto read = cache::load_extras(dir_.path());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with(refused)) << read.error();
    // The change does nothing, so the error can only come from using the file and not from the
    // edit.
    const auto updated = cache::update_extras(dir_.path(), [](YoutubeExtrasCache&) {});
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().starts_with(refused)) << updated.error();
    // Still being a folder shows that the update did not put a new file in its place.
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(ExtrasCacheTest, SavesWriteEveryKeyAndCreateTheDirectory) {
    // Neither level exists yet, so the save has to create both before it can write.
    const fs::path nested = dir_ / "a" / "b";
    ASSERT_TRUE(cache::save_extras(nested, {}));
    std::ifstream in(nested / "youtube_extras_cache.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kAllNull);

    // An extra key of another version is dropped by the next update; other members stay.
    write(R"({"newer_key":1,"liked_videos_first_page":{"page":{"items":[]},"cached_at_unix":3}})");
    // The change works on the record just loaded, and members it leaves alone are saved again. The
    // liked videos with time 3 therefore outlive an update that sets only the playlists.
    ASSERT_TRUE(cache::update_extras(dir_.path(), [](YoutubeExtrasCache& extras) {
        // From the inside out: one playlist with id, title, description and three empty optionals,
        // then the page's empty next token, then 9 as the time of caching.
        extras.playlists_first_page = types::YoutubeCachedPage<types::YoutubePlaylist>{
            {{{"p", "t", "", std::nullopt, std::nullopt, std::nullopt}}, std::nullopt}, 9};
    }));
    // The liked videos page was planted without nextPageToken and comes back with an explicit
    // null, because the update rewrites the file from the typed record and does not patch its
    // text.
    EXPECT_EQ(
        read(),
        R"({"subscriptions_first_page":null,)"
        R"("playlists_first_page":{"page":{"items":[{"playlistId":"p","title":"t","description":"","thumbnailUrl":null,"itemCount":null,"publishedAt":null}],"nextPageToken":null},"cached_at_unix":9},)"
        R"("liked_videos_first_page":{"page":{"items":[],"nextPageToken":null},"cached_at_unix":3},)"
        R"("subscription_activity_first_page":null,"creator_analytics":null})");
}

// Reading is all or nothing: one broken member makes the whole file count as empty. The liked
// videos here are well formed, yet they are lost once the update saves its own change over an
// empty record.
TEST_F(ExtrasCacheTest, ADamagedFileIsReplacedFromTheEmptyRecord) {
    write(
        R"({"playlists_first_page":"broken","liked_videos_first_page":{"page":{"items":[]},"cached_at_unix":3}})");
    ASSERT_TRUE(cache::update_extras(dir_.path(), [](YoutubeExtrasCache& extras) {
        extras.creator_analytics = types::YoutubeCreatorAnalytics::unavailable("s", "e", "r", 1);
    }));
    const auto loaded = cache::load_extras(dir_.path()).value();
    EXPECT_FALSE(loaded.liked_videos_first_page);
    EXPECT_TRUE(loaded.creator_analytics);
}

// The first clear finds a file and the second finds none. Both succeed, so a caller need not check
// for the file beforehand.
TEST_F(ExtrasCacheTest, ClearingRemovesTheFileAndAMissingFileIsCleared) {
    ASSERT_TRUE(cache::save_extras(dir_.path(), {}));
    EXPECT_TRUE(cache::clear_extras(dir_.path()));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(cache::clear_extras(dir_.path()));
    EXPECT_EQ(cache::load_extras(dir_.path()).value(), YoutubeExtrasCache{});
}

TEST_F(ExtrasCacheTest, AnalyticsRecordsReadStrictly) {
    const auto unavailable =
        types::YoutubeCreatorAnalytics::unavailable("2026-02-01", "2026-03-01", "why", 77);
    // Totals are written as zeros and lists as empty arrays even when nothing is available, so a
    // reader finds the same members in both cases. The percentage is a floating-point member and
    // prints as 0.0, unlike the whole counts.
    EXPECT_EQ(
        support::json::to_text(unavailable),
        R"({"available":false,"unavailableReason":"why","rangeStart":"2026-02-01","rangeEnd":"2026-03-01",)"
        R"("totals":{"views":0,"estimatedMinutesWatched":0,"averageViewDurationSeconds":0,"averageViewPercentage":0.0,)"
        R"("subscribersGained":0,"subscribersLost":0,"likes":0,"comments":0,"shares":0},)"
        R"("dailyTrend":[],"monthlyTrend":[],"topVideos":[],"countries":[],"deviceTypes":[],"trafficSources":[],"cachedAtUnix":77})");

    // Each list gets one row and neighbouring numbers differ, so a value that comes back in the
    // wrong member breaks the comparison. The time of caching is signed and may be negative, which
    // the view counts may not.
    types::YoutubeCreatorAnalytics full;
    full.available = true;
    full.range_start = "s";
    full.range_end = "e";
    full.totals.views = 3;
    full.totals.average_view_percentage = 41.25;
    full.daily_trend = {{"2026-02-02", 1, 2}};
    full.top_videos = {{"v", 1, 2, 3, 4, 5}};
    full.countries = {{"DE", 7}};
    full.device_types = {{"MOBILE", 8}};
    full.traffic_sources = {{"YT_SEARCH", 9}};
    full.cached_at_unix = -4;
    const std::string text = support::json::to_text(full);
    EXPECT_EQ(support::json::from_text<types::YoutubeCreatorAnalytics>(text), full);

    auto reads = [](std::string text) {
        return support::json::from_text<types::YoutubeCreatorAnalytics>(text).has_value();
    };
    // The pattern must occur in the text: otherwise find gives npos and replace throws, so an
    // outdated pattern fails the test instead of checking an unchanged text. Only the first match
    // changes, which for the views is the one in the totals.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    EXPECT_FALSE(reads(replaced(
        R"("dailyTrend":[{"period":"2026-02-02","views":1,"estimatedMinutesWatched":2}],)", "")));
    // Drops the last total and puts the closing brace back, so the text stays valid JSON and only
    // the missing member can be the cause of the refusal.
    EXPECT_FALSE(reads(replaced(R"(,"shares":0})", "}")));
    EXPECT_FALSE(reads(replaced(R"("views":3)", R"("views":-1)")));
    EXPECT_FALSE(reads(replaced(R"("views":3)", R"("views":2.5)")));
    // Two tolerated differences in one step: the optional reason is absent and an unknown key is
    // present.
    EXPECT_TRUE(reads(replaced(R"("unavailableReason":null,)", R"("extra":true,)")));
    // A percentage without a fraction is an integer in JSON and must still read into the
    // floating-point member.
    auto whole = support::json::from_text<types::YoutubeCreatorAnalytics>(replaced("41.25", "37"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->totals.average_view_percentage, 37.0);
}

}  // namespace
}  // namespace brindlecove::connectors::youtube
