// The Facebook profile cache at its largest: 60 posts, 60 photos and 60 videos, and 50 kept
// conversations of 200 comments with 5 replies each. The cached commands read the whole file on
// the main thread; the baseline is nlohmann's own parse of the same text, in memory.
//
//   ./scripts/bench --benchmark_filter=FacebookPersonal
//
// (or build the target facebook_personal_cache_bench, release preset, and run it).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/headless_context.hpp"
#include "commands/command_row.hpp"
#include "connectors/facebook_personal/cache.hpp"
#include "connectors/facebook_personal/commands.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace brindlecove::connectors::facebook_personal;

// Conversations dominate the size: 50 × 200 = 10,000 comments and 50,000 replies, at 160
// characters each, are 9,600,000 characters, against 60 × 2,500 = 150,000 for the posts' text.
constexpr int kItems = 60;
constexpr int kConversations = 50;
constexpr int kComments = 200;
constexpr int kReplies = 5;

// Serves for top comments and replies alike. It leaves the replies unset, so the caller adds them
// to a top comment; `at` is the offset in seconds from a fixed base time.
types::FacebookPersonalComment comment(const std::string& id, int at) {
    return {.id = id,
            .message = std::string(160, 'c'),
            .author_name = "Commenter Name",
            .author_picture_url = "https://pic.example/a",
            .created_time_unix = 1700000000 + at,
            .like_count = 2};
}

types::FacebookPersonalCache large_cache() {
    // Designated initializers must follow the order in which the fields are declared, so
    // reordering the struct's fields stops this from compiling instead of silently swapping
    // values.
    types::FacebookPersonalProfile profile{.user_id = "1000000001",
                                           .name = "Ann Example",
                                           .picture_url = "https://pic.example/me",
                                           .cached_at_unix = 1700000000,
                                           .granted_scopes = {true, true, true}};
    // One index feeds a post, a photo and a video, told apart by their ids: for 7 they are
    // 1000000001_7, f7 and v7, with the same creation time.
    for (int i = 0; i < kItems; ++i) {
        profile.posts.push_back({.id = fmt::format("1000000001_{}", i),
                                 .message = std::string(2500, 'p'),
                                 .created_time_unix = 1700000000 + i,
                                 .permalink_url = fmt::format("https://facebook.example/p/{}", i),
                                 .full_picture = fmt::format("https://pic.example/full/{}", i),
                                 .reactions_count = 10,
                                 .comments_count = 20,
                                 .shares_count = 3,
                                 .attached_media = {{fmt::format("m{}", i), "https://pic/m"}}});
        profile.photos.push_back({.id = fmt::format("f{}", i),
                                  .image_url = "https://pic.example/src",
                                  .thumbnail_url = "https://pic.example/thumb",
                                  .created_time_unix = 1700000000 + i,
                                  .permalink_url = "https://facebook.example/photo"});
        profile.videos.push_back({.id = fmt::format("v{}", i),
                                  .title = "A title",
                                  .description = std::string(300, 'd'),
                                  .thumbnail_url = "https://pic.example/vthumb",
                                  .created_time_unix = 1700000000 + i,
                                  .permalink_url = "https://facebook.example/video"});
    }
    types::FacebookPersonalCache cache{.profile = std::move(profile)};
    for (int t = 0; t < kConversations; ++t) {
        types::FacebookPersonalPostComments conversation{.post_id = fmt::format("post_{}", t),
                                                         .cached_at_unix = 1700000000,
                                                         .included_media_comments = true};
        for (int c = 0; c < kComments; ++c) {
            // A reply's id extends its parent's and its time is counted from the parent's: reply 3
            // to comment 10 is c10_3 at 1700000013, the time comment 13 has too. Ids start again
            // in each conversation.
            auto top = comment(fmt::format("c{}", c), c);
            for (int r = 0; r < kReplies; ++r)
                top.replies.push_back(comment(fmt::format("c{}_{}", c, r), c + r));
            conversation.comments.push_back(std::move(top));
        }
        cache.post_comments.emplace(conversation.post_id, std::move(conversation));
    }
    return cache;
}

class LargeCache {
  public:
    // Unlike the text, cache_ is kept for the save benchmark, which can then write it again
    // without timing its generation. The save here has to succeed before the file is read back, or
    // the process aborts.
    LargeCache() : cache_(large_cache()) {
        if (!cache::save(dir_.path(), cache_))
            std::abort();
        std::ifstream in(dir_ / std::string(cache::kCacheFile), std::ios::binary);
        text_.assign(std::istreambuf_iterator<char>(in), {});
    }
    brindlecove::app::HeadlessContext& app() { return app_; }
    const std::string& text() const { return text_; }
    const types::FacebookPersonalCache& cache() const { return cache_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    // Declared first because app_ takes its path at the end of the list; app_ is destroyed before
    // the folder object. Both exist by the time the constructor body saves the file.
    brindlecove::testing::TempDir dir_{"brindlecove-fbp-bench"};
    types::FacebookPersonalCache cache_;
    std::string text_;
    brindlecove::app::HeadlessContext app_{{.data_dir = dir_.path()}};
};

// Built on first use and shared by the four benchmarks, so they work on one folder and one cache.
LargeCache& fixture() {
    static LargeCache cache;
    return cache;
}

// Taking the text before the loop leaves the fixture's construction untimed. The byte counter lets
// the milliseconds be read against the size of the input.
void FacebookPersonal_NlohmannParse(benchmark::State& state) {
    const std::string& text = fixture().text();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.counters["cache_bytes"] = static_cast<double>(text.size());
}

// Times the typed load without the command around it, so its distance from the baseline is the
// cost of reading the file and filling the structs. value() keeps a failed load from passing as a
// fast one.
void FacebookPersonal_Load(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(cache::load(fixture().dir()).value());
}

// Overwrites the file the other benchmarks read, with the same cache the fixture first saved, so a
// later benchmark still meets the same data.
void FacebookPersonal_Save(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(cache::save(fixture().dir(), fixture().cache()));
}

// The timing covers the command and the making of its JSON value, but not writing that value out
// as text. An error aborts, so only answered calls are counted.
void FacebookPersonal_CachedSnapshot(benchmark::State& state) {
    for (auto _ : state) {
        auto result = commands::facebook_personal_cached_snapshot(fixture().app());
        if (!result)
            std::abort();
        benchmark::DoNotOptimize(brindlecove::commands::detail::to_json_value(*result));
    }
}

// The baseline is registered first and so, without a filter, builds the fixture before its own
// loop starts.
BENCHMARK(FacebookPersonal_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(FacebookPersonal_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(FacebookPersonal_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(FacebookPersonal_CachedSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
