// The shell as the user meets it: the whole start-up of run() with the real window, the
// round trip of a no-op command from the page, and the memory of the process tree (the web
// processes included) once the page is idle. Everything is measured once, in one run of the
// application inside this process, and reported as counters of one table:
//
//   ./scripts/bench
//
// (or build the target shell_bench and run it inside scripts/headless-session).
//
// Start-up is counted from the exec of this process (to the system's clock tick, 10 ms); its
// phases are the moments run() asks for the shell, the shell is built, the services are wired
// and the event loop starts, and `main` exists. The round trip is timed on the native side, between
// the arrivals of consecutive calls that the page makes one after another: the page's own clock is
// coarsened to a millisecond by the web view, too coarse for calls that take microseconds.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/run.hpp"
#include "platform/linux/secret_service.hpp"
#include "platform/linux/shell_gtk.hpp"

namespace {

using namespace brindlecove;
using namespace std::chrono_literals;

struct Figures {
    double shell_ms = NAN;   // run() asks for the shell
    double built_ms = NAN;   // the shell is built from the generated context
    double loop_ms = NAN;    // the services are wired; the event loop starts
    double window_ms = NAN;  // `main` exists and starts loading its page
    double startup_ms = NAN;
    double round_trip_median_us = NAN;
    double round_trip_p99_us = NAN;
    double tree_rss_mib = NAN;
    double tree_pss_mib = NAN;
    int processes = 0;
    std::string problem;
};

// Milliseconds since this process was started by exec.
double since_exec_ms() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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

// Every process below `root`, `root` included.
std::vector<int> process_tree(int root) {
    std::vector<std::pair<int, int>> parents;  // pid, ppid
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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

// Runs the main loop as the application's own loop does, waking as soon as there is work (a
// message from the web process, an answer to deliver); a 10 ms tick rechecks `done` and the
// time limit when nothing else happens.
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
    pump_until([&] { return done; }, 120s);
    return result;
}

// The GTK shell with the first answered command noted.
class TimedShell final : public page::Shell {
  public:
    TimedShell(int argc, char** argv, Figures& figures)
        : inner_(std::make_unique<platform::linux_layer::GtkShell>(argc, argv)), figures_(figures) {
        figures_.shell_ms = since_exec_ms();
    }

    platform::AppHandle context() override { return inner_->context(); }
    void set_command_handler(brindlecove::commands::CommandHandler handler) override {
        inner_->set_command_handler([this, handler](brindlecove::commands::Invocation call) {
            if (timing_round_trips_ && call.name == kNoOp) {
                arrivals_.push_back(std::chrono::steady_clock::now());
            }
            call.respond =
                [this, respond = std::move(call.respond)](brindlecove::commands::Answer answer) {
                    std::call_once(first_, [this] { first_answer_ms_ = since_exec_ms(); });
                    respond(std::move(answer));
                };
            return handler(std::move(call));
        });
    }
    std::expected<void, std::string> build(page::app_config::GeneratedContext context,
                                           support::WorkerPool& workers) override {
        auto built = inner_->build(std::move(context), workers);
        figures_.built_ms = since_exec_ms();
        return built;
    }
    int run() override {
        figures_.loop_ms = since_exec_ms();
        inner_->on_window_created([this](const std::string& label, WebKitWebView* view) {
            if (label == "main") {
                figures_.window_ms = since_exec_ms();
                view_ = view;
                g_idle_add(
                    [](gpointer self) -> gboolean {
                        static_cast<TimedShell*>(self)->measure();
                        return G_SOURCE_REMOVE;
                    },
                    this);
            }
        });
        return inner_->run();
    }

  private:
    void measure() {
        if (!pump_until([this] { return first_answer_ms_.load() > 0; }, 60s)) {
            figures_.problem = "the page never sent a command";
            inner_->quit();
            return;
        }
        figures_.startup_ms = first_answer_ms_.load();

        // One call more than there are round trips: each one is the time between two arrivals.
        timing_round_trips_ = true;
        auto done = page_call(view_,
                              "for (let i = 0; i <= 1000; ++i) {"
                              "  await window.__BRINDLECOVE__.invoke('device_platform_command');"
                              "}"
                              "return true;");
        timing_round_trips_ = false;
        std::vector<double> times;
        for (std::size_t i = 1; i < arrivals_.size(); ++i) {
            times.push_back(
                std::chrono::duration<double, std::micro>(arrivals_[i] - arrivals_[i - 1]).count());
        }
        if (done && times.size() == 1000) {
            std::sort(times.begin(), times.end());
            figures_.round_trip_median_us = (times[499] + times[500]) / 2;
            figures_.round_trip_p99_us = times[989];
        } else {
            figures_.problem = "the round trips did not complete";
        }

        pump_until([] { return false; }, 3s);  // let the page and the web processes settle
        long rss = 0;
        long pss = 0;
        std::vector<int> tree = process_tree(getpid());
        for (int pid : tree) {
            auto [r, p] = memory_kib(pid);
            rss += r;
            pss += p;
        }
        figures_.processes = static_cast<int>(tree.size());
        figures_.tree_rss_mib = rss / 1024.0;
        figures_.tree_pss_mib = pss / 1024.0;
        inner_->quit();
    }

    std::unique_ptr<platform::linux_layer::GtkShell> inner_;
    Figures& figures_;
    static constexpr std::string_view kNoOp = "device_platform_command";

    WebKitWebView* view_ = nullptr;
    bool timing_round_trips_ = false;                              // main thread
    std::vector<std::chrono::steady_clock::time_point> arrivals_;  // main thread
    std::once_flag first_;
    std::atomic<double> first_answer_ms_{0};
};

const Figures& figures() {
    static const Figures measured = [] {
        Figures figures;
        char name[] = "shell_bench";
        char* argv[] = {name, nullptr};
        brindlecove::run(
            1, argv,
            PlatformLayers{
                .make_shell = [&](int argc, char** args) -> std::unique_ptr<page::Shell> {
                    return std::make_unique<TimedShell>(argc, args, figures);
                },
                .secrets = platform::linux_layer::make_secret_service_backend(),
                .log_bridge = {},
            });
        return figures;
    }();
    return measured;
}

void report_problem(benchmark::State& state) {
    if (!figures().problem.empty()) {
        state.SkipWithError(figures().problem.c_str());
    }
}

void StartupToFirstAnsweredCommand(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(figures());
    }
    report_problem(state);
    state.counters["shell_ms"] = figures().shell_ms;
    state.counters["built_ms"] = figures().built_ms;
    state.counters["loop_ms"] = figures().loop_ms;
    state.counters["window_ms"] = figures().window_ms;
    state.counters["answered_ms"] = figures().startup_ms;
}

void NoOpRoundTripFromThePage(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(figures());
    }
    report_problem(state);
    state.counters["median_us"] = figures().round_trip_median_us;
    state.counters["p99_us"] = figures().round_trip_p99_us;
}

void IdleProcessTreeMemory(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(figures());
    }
    report_problem(state);
    state.counters["rss_MiB"] = figures().tree_rss_mib;
    state.counters["pss_MiB"] = figures().tree_pss_mib;
    state.counters["processes"] = figures().processes;
}

BENCHMARK(StartupToFirstAnsweredCommand)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(NoOpRoundTripFromThePage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleProcessTreeMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The application runs before the benchmark library starts (it measures the processor and
// reads the system's details first), so the start-up counts only what the program does after
// its exec.
int main(int argc, char** argv) {
    figures();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
