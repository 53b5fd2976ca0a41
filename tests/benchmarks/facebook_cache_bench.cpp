// The Facebook Pages cached views on a large cache: 20 Pages of 100 posts each and 60 comment
// threads of 200 comments each (about 9 MB of JSON). Each view reads and parses the whole file
// once and answers its JSON; the baseline is nlohmann's own parse of the same text, in memory.
//
//   ./scripts/bench --benchmark_filter=Facebook
//
// (or build the target facebook_cache_bench, release preset, and run it).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/headless_context.hpp"
#include "commands/command_row.hpp"
#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/commands.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brindlecove::connectors::facebook;

// Post text alone comes to 20 × 100 × 2,500 = 5,000,000 characters and comment text to 60 × 200 ×
// 160 = 1,920,000; ids, links, names and JSON keys make up the rest. Changing a count moves the
// baseline along with the views, since both work on the same file.
constexpr int kPages = 20;
constexpr int kPostsPerPage = 100;
constexpr int kThreads = 60;
constexpr int kCommentsPerThread = 200;

types::FacebookCache large_cache() {
    types::FacebookCache cache;
    const std::string post_text(2500, 'p');
    const std::string comment_text(160, 'c');
    for (int page = 0; page < kPages; ++page) {
        // Two padded digits keep the ids distinct and equally long for up to 100 Pages: page 7
        // becomes 100000000007.
        const std::string id = fmt::format("1000000000{:02}", page);
        const std::string name = fmt::format("Page {}", id);
        cache.managed_pages.push_back({id, name, fmt::format("page{}", id),
                                       fmt::format("https://pic.example/{}", id), "Band"});
        types::FacebookAccountRecord record{id,
                                            name,
                                            fmt::format("page{}", id),
                                            fmt::format("https://pic.example/{}", id),
                                            1234,
                                            5678,
                                            fmt::format("https://facebook.example/{}", id),
                                            {},
                                            1700000000,
                                            types::SyncOk{}};
        // Times rise by one second a post, so post 99 is the newest of its Page at 1700000099.
        for (int post = 0; post < kPostsPerPage; ++post) {
            record.posts.push_back({fmt::format("{}_{}", id, post),
                                    post_text,
                                    1700000000 + post,
                                    fmt::format("https://facebook.example/p/{}", post),
                                    fmt::format("https://pic.example/full/{}", post),
                                    10,
                                    20,
                                    3,
                                    {{fmt::format("m{}", post), "https://pic.example/m"}}});
        }
        // The record is moved in to spare a copy of its 100 posts; the key comes from the separate
        // id, which the move leaves alone.
        cache.accounts.emplace(id, std::move(record));
    }
    // Threads are keyed post_0 to post_59, which match no post id made above (those look like
    // 100000000007_12). Comment ids start again at c0 in each thread, so one is unique only
    // together with its thread.
    for (int thread = 0; thread < kThreads; ++thread) {
        const std::string post_id = fmt::format("post_{}", thread);
        types::FacebookPostComments comments{post_id, {}, 1700000000, true, std::nullopt};
        for (int c = 0; c < kCommentsPerThread; ++c) {
            comments.comments.push_back({fmt::format("c{}", c),
                                         comment_text,
                                         "Commenter Name",
                                         "https://pic.example/a",
                                         1700000000 + c,
                                         2,
                                         {}});
        }
        cache.post_comments.emplace(post_id, std::move(comments));
    }
    return cache;
}

class LargeCache {
  public:
    // The file is written by cache::save, so the commands read the form the program itself writes.
    // A failed save aborts, as the figures would otherwise not be those of a large cache.
    LargeCache() {
        if (!cache::save(dir_.path(), large_cache()))
            std::abort();
        // Binary mode keeps the bytes as they are on disk, so the baseline parses the same text
        // and its size is the file's size.
        std::ifstream in(dir_ / std::string(cache::kCacheFile), std::ios::binary);
        text_.assign(std::istreambuf_iterator<char>(in), {});
    }
    brindlecove::app::HeadlessContext& app() { return app_; }
    const std::string& text() const { return text_; }

  private:
    // Must stay above app_, whose initializer takes this folder's path; app_ is also destroyed
    // first. The constructor body runs after both, so app_ is built before the cache file exists.
    brindlecove::testing::TempDir dir_{"brindlecove-fb-bench"};
    std::string text_;
    brindlecove::app::HeadlessContext app_{{.data_dir = dir_.path()}};
};

// The function-local static is built on the first call and shared from then on, so one process
// generates and writes the cache once.
LargeCache& fixture() {
    static LargeCache cache;
    return cache;
}

// What the page receives: the command's result as the command row makes its JSON value.
template <class R>
nlohmann::ordered_json answer(R&& result) {
    // An error result aborts, so a quick failure is never timed as a quick view. The value is then
    // passed on as an rvalue when the caller gave a temporary.
    if (!result)
        std::abort();
    return brindlecove::commands::detail::to_json_value(*std::forward<R>(result));
}

// The fixture is taken before the loop, which keeps its building out of the timing. Each iteration
// also pays for destroying the parsed tree.
void Facebook_NlohmannParse(benchmark::State& state) {
    const std::string& text = fixture().text();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.counters["cache_bytes"] = static_cast<double>(text.size());
}

void Facebook_CachedSnapshot(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(answer(commands::facebook_cached_snapshot(fixture().app())));
}

void Facebook_AccountsSnapshot(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(answer(commands::facebook_accounts_snapshot(fixture().app())));
}

void Facebook_CachedSecondaryPages(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            answer(commands::facebook_cached_secondary_pages(fixture().app())));
}

// The id has to be one that large_cache makes; post_7 names a thread with 200 comments.
void Facebook_CachedPostComments(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            answer(commands::facebook_cached_post_comments(fixture().app(), "post_7")));
}

// Benchmarks run in the order of registration, so in an unfiltered run the baseline comes first
// and has the fixture ready for the views.
BENCHMARK(Facebook_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(Facebook_CachedSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(Facebook_AccountsSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(Facebook_CachedSecondaryPages)->Unit(benchmark::kMillisecond);
BENCHMARK(Facebook_CachedPostComments)->Unit(benchmark::kMillisecond);

}  // namespace
