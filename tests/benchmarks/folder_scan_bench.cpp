// The start-up look over the data folder (runtime::folder_trust::scan_at_start), with the few
// entries a program's data folder holds and beside it with 100,000 names another user planted
// (given to another user when run as root; else the user's own, each judged whole), or 100,000
// files of the person's own (each judged whole at its folder's descriptor), so that a flood of
// names is seen to cost what it costs. ./scripts/bench runs it with the other
// benchmarks (or build the target folder_scan_bench of the release tree and run it).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "runtime/folder_trust.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace folder_trust = brindlecove::runtime::folder_trust;

// A data folder with the program's few entries and `count` more files in spool/: planted by
// another user (when run as root) or the person's own.
void look_over(benchmark::State& state, bool planted) {
    const brindlecove::testing::TempDir temp("bcv-folder-scan-bench");
    const fs::path data = fs::canonical(temp.path()) / "data";
    fs::create_directories(data / "secure_store");
    fs::create_directories(data / "logs");
    for (const char* name : {"publishing_jobs.json", "cloud_identity_map.json", "x_cache.json"})
        std::ofstream(data / name) << "{}";
    const auto count = static_cast<int>(state.range(0));
    fs::create_directories(data / "spool");
    for (int i = 0; i < count; ++i) {
        const fs::path name = data / "spool" / fmt::format("{}-{}", planted ? "planted" : "own", i);
        std::ofstream(name) << "x";
        if (planted && ::geteuid() == 0)
            (void)::chown(name.c_str(), 65534, 65534);
    }
    for (const auto& entry : fs::recursive_directory_iterator(data))
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0700) : fs::perms(0600));
    fs::permissions(data, fs::perms(0700));

    const std::vector<folder_trust::Folder> folders = {{data}};
    std::size_t lines = 0;
    for (auto _ : state) {
        const auto scan = folder_trust::scan_at_start(folders);
        lines = scan.lines.size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = static_cast<double>(lines);
}

void StartLook(benchmark::State& state) {
    look_over(state, true);
}

void StartLookOwnFiles(benchmark::State& state) {
    look_over(state, false);
}

BENCHMARK(StartLook)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StartLookOwnFiles)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
