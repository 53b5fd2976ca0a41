#include "page_figures.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace brindlecove::benchmarks {

namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every process below `root`, `root` included.
std::vector<int> process_tree(int root) {
    std::vector<std::pair<int, int>> parents;  // pid, ppid
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        std::string text = read_all(entry.path() / "stat");
        if (text.empty()) {
            continue;
        }
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string state;
        int ppid = 0;
        fields >> state >> ppid;
        parents.emplace_back(std::stoi(name), ppid);
    }
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (auto [pid, ppid] : parents) {
            if (ppid == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// The Rss and Pss totals of one process, in KiB.
std::pair<long, long> memory_kib(int pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long rss = 0;
    long pss = 0;
    for (std::string line; std::getline(rollup, line);) {
        std::istringstream fields(line);
        std::string key;
        long value = 0;
        if (!(fields >> key >> value)) {
            continue;  // the heading line names the address range
        }
        if (key == "Rss:") {
            rss = value;
        } else if (key == "Pss:") {
            pss = value;
        }
    }
    return {rss, pss};
}

}  // namespace

double since_exec_ms() {
    std::string text = read_all("/proc/self/stat");
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        fields >> field;  // field 22 is the start time in clock ticks after boot
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - started) * 1000.0;
}

double monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + now.tv_nsec / 1e6;
}

// A 10 ms tick rechecks `done` and the time limit when nothing else happens.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return done();
}

std::optional<std::string> page_call(WebKitWebView* view, const char* body) {
    std::optional<std::string> result;
    bool done = false;
    struct Call {
        std::optional<std::string>* result;
        bool* done;
    } call{&result, &done};
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* async, gpointer data) {
            auto* call = static_cast<Call*>(data);
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(object), async, nullptr);
            if (value != nullptr) {
                gchar* text = jsc_value_to_json(value, 0);
                *call->result = text != nullptr ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            *call->done = true;
        },
        &call);
    pump_until([&] { return done; }, std::chrono::minutes(2));
    return result;
}

std::optional<RoundTrips> round_trips(
    const std::vector<std::chrono::steady_clock::time_point>& arrivals, std::size_t calls) {
    if (calls < 2 || arrivals.size() != calls + 1) {
        return std::nullopt;
    }
    std::vector<double> times;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        times.push_back(
            std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
    }
    std::sort(times.begin(), times.end());
    const std::size_t half = times.size() / 2;
    RoundTrips result;
    result.median_us = times.size() % 2 == 0 ? (times[half - 1] + times[half]) / 2 : times[half];
    result.p99_us = times[std::min(times.size() - 1, times.size() * 99 / 100 - 1)];
    return result;
}

TreeMemory tree_memory() {
    long rss = 0;
    long pss = 0;
    std::vector<int> tree = process_tree(getpid());
    for (int pid : tree) {
        auto [r, p] = memory_kib(pid);
        rss += r;
        pss += p;
    }
    return {rss / 1024.0, pss / 1024.0, static_cast<int>(tree.size())};
}

int report(int argc, char** argv, const PageFigures& figures) {
    auto checked = [&figures](benchmark::State& state) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(figures);
        }
        if (!figures.problem.empty()) {
            state.SkipWithError(figures.problem.c_str());
        }
    };
    benchmark::RegisterBenchmark("StartupToFirstAnsweredCommand",
                                 [&](benchmark::State& state) {
                                     checked(state);
                                     for (const auto& [name, ms] : figures.phases) {
                                         state.counters[name] = ms;
                                     }
                                     state.counters["answered_ms"] = figures.answered_ms;
                                     state.counters["answered_monotonic_ms"] =
                                         figures.answered_monotonic_ms;
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("NoOpRoundTripFromThePage",
                                 [&](benchmark::State& state) {
                                     checked(state);
                                     state.counters["median_us"] = figures.round_trip.median_us;
                                     state.counters["p99_us"] = figures.round_trip.p99_us;
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("IdleProcessTreeMemory",
                                 [&](benchmark::State& state) {
                                     checked(state);
                                     state.counters["rss_MiB"] = figures.memory.rss_mib;
                                     state.counters["pss_MiB"] = figures.memory.pss_mib;
                                     state.counters["processes"] = figures.memory.processes;
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return figures.problem.empty() ? 0 : 1;
}

}  // namespace brindlecove::benchmarks
