// What the shell benchmark and the floor benchmark measure the same way: the clock since exec,
// the main loop pumped until something happens, a function called in the page, the round trips
// of the page's calls (alone, or block by block beside another benchmark on the harness's
// request) and the memory of the process tree.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecove::benchmarks {

// Milliseconds since this process was started by exec (to the system's clock tick, 10 ms).
double since_exec_ms();

// CLOCK_MONOTONIC in milliseconds: a program that starts this one notes the same clock just
// before its exec, which gives the time from exec to a moment here without the tick's coarseness.
double monotonic_ms();

// Runs the main loop, waking as soon as there is work, until `done` or `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Calls an async function body in the page and waits for its value, as JSON.
std::optional<std::string> page_call(WebKitWebView* view, const char* body);

// The body of a page function that awaits `call` `calls` + 1 times, one call after another.
std::string call_loop(std::string_view call, std::size_t calls);

struct RoundTrips {
    double median_us = 0;
    double p99_us = 0;
};

// The times between consecutive arrivals of the page's calls made one after another, in
// microseconds; nothing unless there are exactly `calls` + 1 arrivals.
std::optional<std::vector<double>> intervals(
    const std::vector<std::chrono::steady_clock::time_point>& arrivals, std::size_t calls);

// The median and 99th percentile of `times` (at least two).
RoundTrips summarize(std::vector<double> times);

// Runs the main loop until the window of `widget` has not painted for `still`, at most `limit`.
bool pump_until_still(GtkWidget* widget, std::chrono::milliseconds still,
                      std::chrono::milliseconds limit);

// The harness's control of the round trips (`pairs.py`): requests are read from `in`, answers
// written to `out`, given on the command line as --round-trips-on=IN,OUT.
struct Control {
    int in = -1;
    int out = -1;
};

// Takes --round-trips-on=IN,OUT out of the arguments; nothing when it is not there.
std::optional<Control> take_control(int& argc, char** argv);

// `calls` of the page's calls made one after another: their round trips in microseconds, or
// nothing when they did not complete.
using CallBlock = std::function<std::optional<std::vector<double>>(std::size_t calls)>;

// The round trips run on the harness's request, while another benchmark waits in the same
// session: one block of calls is made and not counted, then, once the window of `widget` has been
// still for two seconds, "ready" is answered, and each "go" runs one counted block of
// kBlockCalls calls, answered "done", until "end". The figures are those of every counted call;
// on failure, what went wrong.
inline constexpr std::size_t kBlockCalls = 100;
std::expected<RoundTrips, std::string> round_trips_on_request(const Control& control,
                                                              GtkWidget* widget,
                                                              const CallBlock& block);

struct TreeMemory {
    double rss_mib = 0;
    double pss_mib = 0;
    int processes = 0;
};

// The Rss and Pss totals of this process and every process below it.
TreeMemory tree_memory();

// One run's figures, as both benchmarks report them.
struct PageFigures {
    std::vector<std::pair<std::string, double>> phases;  // moments on the way, ms since exec
    double answered_ms = 0;                              // the first answered call, since exec
    double answered_monotonic_ms = 0;                    // the same moment on CLOCK_MONOTONIC
    RoundTrips round_trip;
    TreeMemory memory;
    std::string problem;
};

// The figures as three one-iteration benchmarks (start-up, round trip, idle memory), reported
// by the benchmark library with its usual flags (--benchmark_format=json among them).
int report(int argc, char** argv, const PageFigures& figures);

}  // namespace brindlecove::benchmarks
