// The shell as the user meets it: the whole start-up of run() with the real window, the
// round trip of a no-op command from the page, and the memory of the process tree (the web
// processes included) once the page is idle. Everything is measured once, in one run of the
// application inside this process, and reported as counters of one table; on the harness's
// request (--round-trips-on=IN,OUT), only the round trips of the idle page, block by block
// beside the floor's:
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

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "page_figures.hpp"
#include "platform/linux/secret_service.hpp"
#include "platform/linux/shell_gtk.hpp"

namespace {

using namespace brindlecove;
using namespace std::chrono_literals;

using benchmarks::since_exec_ms;

// The GTK shell with the first answered command noted.
class TimedShell final : public page::Shell {
  public:
    TimedShell(int argc, char** argv, benchmarks::PageFigures& figures,
               std::optional<benchmarks::Control> control)
        : inner_(std::make_unique<platform::linux_layer::GtkShell>(argc, argv)),
          control_(control),
          figures_(figures) {
        figures_.phases.emplace_back("shell_ms", since_exec_ms());
    }

    platform::AppHandle context() override { return inner_->context(); }
    void set_command_handler(brindlecove::commands::CommandHandler handler) override {
        inner_->set_command_handler([this, handler](brindlecove::commands::Invocation call) {
            if (timing_round_trips_ && call.name == kNoOp) {
                arrivals_.push_back(std::chrono::steady_clock::now());
            }
            call.respond =
                [this, respond = std::move(call.respond)](brindlecove::commands::Answer answer) {
                    std::call_once(first_, [this] {
                        first_answer_monotonic_ms_ = benchmarks::monotonic_ms();
                        first_answer_ms_ = since_exec_ms();
                    });
                    respond(std::move(answer));
                };
            return handler(std::move(call));
        });
    }
    std::expected<void, std::string> build(page::app_config::GeneratedContext context,
                                           support::WorkerPool& workers) override {
        auto built = inner_->build(std::move(context), workers);
        figures_.phases.emplace_back("built_ms", since_exec_ms());
        return built;
    }
    int run() override {
        figures_.phases.emplace_back("loop_ms", since_exec_ms());
        inner_->on_window_created([this](const std::string& label, WebKitWebView* view) {
            if (label == "main") {
                figures_.phases.emplace_back("window_ms", since_exec_ms());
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
        if (!benchmarks::pump_until([this] { return first_answer_ms_.load() > 0; }, 60s)) {
            figures_.problem = "the page never sent a command";
            inner_->quit();
            return;
        }
        figures_.answered_ms = first_answer_ms_.load();
        figures_.answered_monotonic_ms = first_answer_monotonic_ms_.load();

        if (control_) {
            auto trips = benchmarks::round_trips_on_request(
                *control_, GTK_WIDGET(view_),
                [this](std::size_t calls) { return call_block(calls); });
            if (trips) {
                figures_.round_trip = *trips;
            } else {
                figures_.problem = trips.error();
            }
            inner_->quit();
            return;
        }
        auto trips = call_block(kCalls);
        if (trips) {
            figures_.round_trip = benchmarks::summarize(std::move(*trips));
        } else {
            figures_.problem = "the round trips did not complete";
        }

        benchmarks::pump_until([] { return false; },
                               3s);  // let the page and the web processes settle
        figures_.memory = benchmarks::tree_memory();
        inner_->quit();
    }

    // `calls` no-op commands from the page, one after another; each round trip is the time
    // between two arrivals, so one call more is made than there are round trips.
    std::optional<std::vector<double>> call_block(std::size_t calls) {
        arrivals_.clear();
        timing_round_trips_ = true;
        auto done = benchmarks::page_call(
            view_, benchmarks::call_loop(
                       "window.__BRINDLECOVE__.invoke('" + std::string(kNoOp) + "')", calls)
                       .c_str());
        timing_round_trips_ = false;
        return done ? benchmarks::intervals(arrivals_, calls) : std::nullopt;
    }

    std::unique_ptr<platform::linux_layer::GtkShell> inner_;
    std::optional<benchmarks::Control> control_;
    benchmarks::PageFigures& figures_;
    static constexpr std::string_view kNoOp = "device_platform_command";
    static constexpr std::size_t kCalls = 1000;

    WebKitWebView* view_ = nullptr;
    bool timing_round_trips_ = false;                              // main thread
    std::vector<std::chrono::steady_clock::time_point> arrivals_;  // main thread
    std::once_flag first_;
    std::atomic<double> first_answer_ms_{0};
    std::atomic<double> first_answer_monotonic_ms_{0};
};

}  // namespace

// The application runs before the benchmark library starts (it measures the processor and
// reads the system's details first), so the start-up counts only what the program does after
// its exec.
int main(int argc, char** argv) {
    auto control = benchmarks::take_control(argc, argv);
    benchmarks::PageFigures figures;
    char name[] = "shell_bench";
    char* args[] = {name, nullptr};
    brindlecove::run(
        1, args,
        PlatformLayers{
            .make_shell = [&](int count, char** values) -> std::unique_ptr<page::Shell> {
                return std::make_unique<TimedShell>(count, values, figures, control);
            },
            .secrets = platform::linux_layer::make_secret_service_backend(),
            .log_bridge = {},
        });
    return benchmarks::report(argc, argv, figures);
}
