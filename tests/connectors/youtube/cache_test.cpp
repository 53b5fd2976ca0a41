// The channel cache file: what reads as the empty cache, what a save writes and records in
// the identity map, and removal.

#include "connectors/youtube/cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cloud/identity_map.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::youtube::cache {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;
using types::YoutubeCache;

// The tests put files into a temporary folder, by hand or through save, and check what load, save
// and the two clear functions return and leave behind. Loading draws a line between content that
// makes no sense, which counts as an empty cache, and a path that cannot be read, which is an
// error. Saving has a second effect, an entry in the identity map of the same folder, that depends
// on the file being written first. Saved text is compared character by character, so the order of
// the keys is part of what is checked.
constexpr const char* kDetails =
    R"({"channelId":"UC1","title":"T","customUrl":null,"description":"","thumbnailUrl":null,)"
    R"("subscriberCount":null,"videoCount":null,"viewCount":null,"publishedAt":null,)"
    R"("recentVideos":[],"cachedAtUnix":5})";

class YoutubeCacheTest : public ::testing::Test {
  protected:
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the next call reads it.
    void write(const std::string& text) { std::ofstream(dir_ / "youtube_cache.json") << text; }
    std::string read() const {
        std::ifstream in(dir_ / "youtube_cache.json");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The same channel as `kDetails`, built as an object; change the two together. Members left
    // unset here are the nulls there.
    static YoutubeCache with_details() {
        YoutubeCache cache;
        cache.channel_etag = "e";
        cache.details.emplace();
        cache.details->channel_id = "UC1";
        cache.details->title = "T";
        cache.details->cached_at_unix = 5;
        return cache;
    }

    TempDir dir_{"brindlecove-youtube-cache"};
};

TEST_F(YoutubeCacheTest, WhatReadsAsTheEmptyCache) {
    // A folder without the file is the ordinary first start, not an error.
    EXPECT_EQ(load(dir_.path()), YoutubeCache{});
    // In turn: no object, details lacking required members, text behind the object, a repeated
    // key, a byte that is not UTF-8, and an empty file. Several carry a readable etag, so a load
    // that kept what it could would not equal the empty cache.
    for (const std::string& text :
         {std::string("[]"), std::string("{\"details\":{\"channelId\":\"UC1\"}}"),
          std::string("{\"channel_etag\":\"e\"} trailing"),
          std::string("{\"channel_etag\":\"e\",\"channel_etag\":\"f\"}"),
          std::string("{\"channel_etag\":\"\xff\"}"), std::string("")}) {
        write(text);
        EXPECT_EQ(load(dir_.path()), YoutubeCache{}) << text;
    }
    // An unknown key is skipped, and the two keys missing here read as unset. Files with more or
    // fewer top-level keys therefore still load.
    write(std::string(R"({"channel_etag":"e","future":1,"details":)") + kDetails + "}");
    EXPECT_EQ(load(dir_.path()), with_details());

    // A file that is there but cannot be read (a folder in its place) is no empty cache: the
    // read answers its refusal, which names it.
    fs::remove(dir_ / "youtube_cache.json");
    fs::create_directory(dir_ / "youtube_cache.json");
    const auto refused = load(dir_.path());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().starts_with("could not use '" + (dir_ / "youtube_cache.json").string()))
        << refused.error();
}

TEST_F(YoutubeCacheTest, SaveWritesEveryKeyAndRecordsTheChannel) {
    // Neither of the two folder levels exists yet; save has to create both.
    const fs::path nested = dir_ / "not" / "yet";
    ASSERT_TRUE(save(nested, YoutubeCache{}));
    std::ifstream in(nested / "youtube_cache.json");
    // Unset members are written as null, never left out.
    EXPECT_EQ(
        std::string(std::istreambuf_iterator<char>(in), {}),
        R"({"channel_etag":null,"uploads_playlist_id":null,"playlist_etag":null,"details":null})");
    // Without details there is no channel ID, so a successful save adds no entry.
    EXPECT_EQ(cloud::identity_map::lookup(nested, "youtube"), std::nullopt);

    ASSERT_TRUE(save(dir_.path(), with_details()));
    EXPECT_EQ(read(), std::string(R"({"channel_etag":"e","uploads_playlist_id":null,)"
                                  R"("playlist_etag":null,"details":)") +
                          kDetails + "}");
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "youtube"), "UC1");
    EXPECT_EQ(load(dir_.path()), with_details());
}

TEST_F(YoutubeCacheTest, FailedSavesRecordNothing) {
    // A folder under the file's name makes the write fail while the cache directory itself is
    // fine.
    fs::create_directory(dir_ / "youtube_cache.json");
    auto unwritable = save(dir_.path(), with_details());
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.error().starts_with("failed to write cache file: "))
        << unwritable.error();
    // The channel is recorded only once the file is written; otherwise the map would name a
    // channel that the cache does not hold.
    EXPECT_EQ(cloud::identity_map::lookup(dir_.path(), "youtube"), std::nullopt);

    std::ofstream(dir_ / "file") << "x";
    // The parent is a regular file, so no directory can be made below it. This fails one step
    // earlier than the case above and has its own message.
    auto no_directory = save(dir_ / "file" / "below", with_details());
    ASSERT_FALSE(no_directory);
    EXPECT_TRUE(no_directory.error().starts_with("failed to create cache directory: "))
        << no_directory.error();
}

TEST_F(YoutubeCacheTest, ClearingTwiceSucceedsAndFailuresNameTheFile) {
    write("{}");
    std::ofstream(dir_ / "youtube_extras_cache.json") << "{}";
    // The second round finds both files gone and must still succeed, so callers may clear without
    // checking first.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(clear(dir_.path()));
        EXPECT_TRUE(clear_extras(dir_.path()));
    }
    EXPECT_FALSE(fs::exists(dir_ / "youtube_cache.json"));
    EXPECT_FALSE(fs::exists(dir_ / "youtube_extras_cache.json"));

    // The folders are given contents because a plain removal can delete an empty folder, which
    // would make the calls succeed.
    fs::create_directories(dir_ / "youtube_cache.json" / "inside");
    fs::create_directories(dir_ / "youtube_extras_cache.json" / "inside");
    auto cleared = clear(dir_.path());
    ASSERT_FALSE(cleared);
    EXPECT_TRUE(cleared.error().starts_with("failed to remove cache file: ")) << cleared.error();
    auto extras = clear_extras(dir_.path());
    ASSERT_FALSE(extras);
    EXPECT_TRUE(extras.error().starts_with("failed to remove extras cache file: "))
        << extras.error();
}

}  // namespace
}  // namespace brindlecove::connectors::youtube::cache
