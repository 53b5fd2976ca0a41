// What the shell benchmark and the floor benchmark measure the same way: the clock since exec,
// the main loop pumped until something happens, a function called in the page, the round trips
// of the page's calls and the memory of the process tree.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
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

struct RoundTrips {
    double median_us = 0;
    double p99_us = 0;
};

// The round trips between consecutive arrivals of the page's calls made one after another;
// nothing unless there are exactly `calls` + 1 arrivals.
std::optional<RoundTrips> round_trips(
    const std::vector<std::chrono::steady_clock::time_point>& arrivals, std::size_t calls);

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
