/*
 * Takes the figures of a page in a GTK web view (start-up time, round trips, memory of the process
 * tree) and hands them to Google Benchmark. Waiting is done by running the default GLib main
 * context in pump_until, on which page_call, pump_until_still and read_line rest, so messages and
 * painting go on meanwhile. For round trips, call_loop writes the script, page_call runs it, the
 * caller's message handler notes arrival times, intervals turns them into durations and summarize
 * reduces those. round_trips_on_request does this block by block at the word of another process.
 * report comes last: its benchmarks measure nothing themselves and only publish figures already
 * taken.
 */
#include "page_figures.hpp"

#include <benchmark/benchmark.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace brindlecove::benchmarks {

namespace {

// Reads to the end of the stream instead of asking for a size, as files in /proc report a size of
// 0. A file that cannot be opened gives an empty string, which process_tree takes to mean that the
// process has gone.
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
        // A process can end between the directory listing and this read; it is then left out.
        if (text.empty()) {
            continue;
        }
        // The name in parentheses may itself hold spaces and parentheses, so the fields are taken
        // from after the last ')'. From "812 (a) b) S 640 …" this leaves "S 640 …", the state and
        // the parent's id.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string state;
        int ppid = 0;
        fields >> state >> ppid;
        parents.emplace_back(std::stoi(name), ppid);
    }
    std::vector<int> tree{root};
    // The vector grows while it is walked, hence the index and the fresh size check. With root 10
    // and the pairs (20, 10) and (30, 20), the first pass adds 20 and the second finds 30 below
    // it.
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
    // The kernel has already summed the mappings in this file. If it cannot be opened, the loop
    // does not run and the process counts as 0 and 0.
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

// Both times count from boot, which is why the clock is CLOCK_BOOTTIME. With 100 ticks a second, a
// start at tick 250000 is 2,500 s; read at 2,500.84 s, the result is 840 ms. The start is only
// known to one tick, here 10 ms.
double since_exec_ms() {
    std::string text = read_all("/proc/self/stat");
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // The text now begins at field 3, the state, so twenty reads leave field 22 in `field`.
    for (int i = 3; i <= 22; ++i) {
        fields >> field;  // field 22 is the start time in clock ticks after boot
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - started) * 1000.0;
}

// Gives a point in time, not a duration: processes of one system share this clock, so a reading
// can be set against one taken by another process.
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
        // TRUE lets the iteration sleep until a source is ready, so waiting does not spin; the
        // tick bounds that sleep. A single slow handler can still carry the wait past the limit.
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    // Asked once more, so a condition met during the last iteration counts even if the limit has
    // passed.
    return done();
}

// Empty when the script failed or did not finish in time; otherwise the JSON text of what it
// returned, "true" for a call_loop script.
std::optional<std::string> page_call(WebKitWebView* view, const char* body) {
    std::optional<std::string> result;
    bool done = false;
    struct Call {
        std::optional<std::string>* result;
        bool* done;
    } call{&result, &done};
    // The body runs as an async function, so it may use await, and the callback comes once its
    // promise has settled. -1 marks a null-terminated body, and the null world is the default one,
    // where the page's own scripts run.
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* async, gpointer data) {
            auto* call = static_cast<Call*>(data);
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(object), async, nullptr);
            if (value != nullptr) {
                // A value without a JSON form becomes an empty string, so the result still tells a
                // finished call from a failed one.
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

std::string call_loop(std::string_view call, std::size_t calls) {
    // The `<=` makes one call more than asked: 1,000 durations need 1,001 arrivals. Awaiting each
    // call keeps one in flight at a time, so the gap between arrivals is a full round trip. `call`
    // is pasted in as script text and must be an expression.
    return "for (let i = 0; i <= " + std::to_string(calls) + "; ++i) { await " + std::string(call) +
           "; } return true;";
}

std::optional<std::vector<double>> intervals(
    const std::vector<std::chrono::steady_clock::time_point>& arrivals, std::size_t calls) {
    // An exact count is required, since a lost or extra message would make some gaps something
    // other than a round trip.
    if (calls < 2 || arrivals.size() != calls + 1) {
        return std::nullopt;
    }
    std::vector<double> times;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        times.push_back(
            std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
    }
    return times;
}

// Needs at least one value; intervals and round_trips_on_request each insist on two or more. The
// vector is taken by value because it is sorted here.
RoundTrips summarize(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t half = times.size() / 2;
    RoundTrips result;
    // For 1,000 values the median is the mean of indexes 499 and 500, and p99 is index 1000 × 99 /
    // 100 − 1 = 989, the 990th smallest. For one value the subtraction wraps round and std::min
    // brings the index back to 0.
    result.median_us = times.size() % 2 == 0 ? (times[half - 1] + times[half]) / 2 : times[half];
    result.p99_us = times[std::min(times.size() - 1, times.size() * 99 / 100 - 1)];
    return result;
}

bool pump_until_still(GtkWidget* widget, std::chrono::milliseconds still,
                      std::chrono::milliseconds limit) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    if (clock == nullptr) {
        return false;  // not on screen
    }
    // Counting starts now, so even a widget that never paints again is watched for the whole
    // `still` period.
    auto painted = std::chrono::steady_clock::now();
    gulong handler =
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer last) {
                             *static_cast<std::chrono::steady_clock::time_point*>(last) =
                                 std::chrono::steady_clock::now();
                         }),
                         &painted);
    bool quiet =
        pump_until([&] { return std::chrono::steady_clock::now() - painted >= still; }, limit);
    // The handler writes to the local `painted`, so it has to be gone before this function
    // returns.
    g_signal_handler_disconnect(clock, handler);
    return quiet;
}

// Takes the option out of the arguments because report refuses those the benchmark library does
// not know. A malformed value is left in place and so ends up refused there.
std::optional<Control> take_control(int& argc, char** argv) {
    constexpr std::string_view kFlag = "--round-trips-on=";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.starts_with(kFlag)) {
            continue;
        }
        Control control;
        // For "--round-trips-on=3,4" the program reads requests from descriptor 3 and answers on
        // 4.
        if (std::sscanf(argv[i] + kFlag.size(), "%d,%d", &control.in, &control.out) != 2) {
            return std::nullopt;
        }
        // Moves the later arguments one place left, the closing null included: {prog, option, x,
        // null} becomes {prog, x, null}. The copy runs forwards, which suits an overlap with the
        // target in front.
        std::copy(argv + i + 1, argv + argc + 1, argv + i);  // argv[argc] is null
        --argc;
        return control;
    }
    return std::nullopt;
}

namespace {

// One line of `fd` without its newline, the main loop running meanwhile; nothing once the input
// has ended.
std::optional<std::string> read_line(int fd) {
    struct Reading {
        std::string line;
        bool complete = false;
        bool ended = false;
    } reading;
    guint watch = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
            auto* reading = static_cast<Reading*>(data);
            char byte = 0;
            // One byte a time, so nothing after the newline is consumed: no buffer outlives the
            // call, and the next request must still be in the descriptor. A line cut off by the
            // end of input is dropped.
            if (read(fd, &byte, 1) != 1) {
                reading->ended = true;
            } else if (byte == '\n') {
                reading->complete = true;
            } else {
                reading->line.push_back(byte);
            }
            return reading->complete || reading->ended ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        &reading);
    pump_until([&] { return reading.complete || reading.ended; }, std::chrono::minutes(10));
    if (!reading.complete) {
        // At the end of input the watch has already removed itself. After a timeout it is still
        // installed and points at the local `reading`, so it is removed here.
        if (!reading.ended) {
            g_source_remove(watch);
        }
        return std::nullopt;
    }
    return reading.line;
}

// Makes a single write and treats a short one as a failure.
bool write_line(int fd, std::string_view text) {
    std::string line = std::string(text) + "\n";
    return write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace

// The exchange is line by line: "ready" goes out once the page is warm and the window still, then
// each "go" is answered with "done" after one block, until "end" comes. The other side can thus
// let the blocks of two programs take turns.
std::expected<RoundTrips, std::string> round_trips_on_request(const Control& control,
                                                              GtkWidget* widget,
                                                              const CallBlock& block) {
    if (!block(kBlockCalls)) {  // the calls' code made and run once, as the other's is
        return std::unexpected("the round trips did not complete");
    }
    if (!pump_until_still(widget, std::chrono::seconds(2), std::chrono::seconds(30))) {
        return std::unexpected("the window did not stop painting");
    }
    if (!write_line(control.out, "ready")) {
        return std::unexpected("the harness is gone");
    }
    std::vector<double> times;
    for (;;) {
        std::optional<std::string> request = read_line(control.in);
        // The end of input, or ten minutes without a request, closes the exchange like "end"; the
        // times gathered so far are still used.
        if (!request || *request == "end") {
            break;
        }
        if (*request != "go") {
            return std::unexpected("the harness asked for \"" + *request + "\"");
        }
        std::optional<std::vector<double>> trips = block(kBlockCalls);
        if (!trips) {
            return std::unexpected("the round trips did not complete");
        }
        // Blocks are pooled and summarized together, so p99 is taken over the whole run and is not
        // a mean of the blocks' own values.
        times.insert(times.end(), trips->begin(), trips->end());
        if (!write_line(control.out, "done")) {
            return std::unexpected("the harness is gone");
        }
    }
    if (times.size() < 2) {
        return std::unexpected("the harness asked for no round trips");
    }
    return summarize(std::move(times));
}

// Rss counts a shared page in full for each process that maps it, so its sum over the tree is too
// high; Pss splits such pages among their users and adds up. A process that ends before its memory
// is read adds 0 but is still in the count.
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
    // The loop only satisfies the library, which is why the counters carry the figures and the
    // time column says nothing. A problem marks each of the three benchmarks as failed.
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
    // The registered lambdas refer to locals of this function, which is sound as they run inside
    // it, before it returns.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The exit code reports a failed measurement too, so a calling script need not read the
    // output.
    return figures.problem.empty() ? 0 : 1;
}

}  // namespace brindlecove::benchmarks
