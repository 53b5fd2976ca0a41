// The headless command driver: the application core (its services, dispatcher and command
// table) without a window, driven as the page would drive it.
//
//   brindlecove-driver [--data-dir DIR] [--config-dir DIR] [--resource-dir DIR] [--no-data-dir]
//                      [--route-all-to HOST:PORT] [--ca-file FILE]
//                      [--keyring-limit MS] [--keyring-delay MS] [--clock-at UNIX_SECONDS]
//
// Standard input: one JSON object per line, {"id": any, "cmd": "name", "args": {…}}.
// Standard output: one compact JSON object per line: {"id":…,"ok":true,"value":…} or
// {"id":…,"ok":false,"error":…} for each answer ({"id":null,"ok":false,"error":"driver: …"} for a
// line that is not a JSON object, or nests deeper than the page channel allows),
// {"event":"name","payload":…} for each event,
// {"openUrl":"address"} for each address the application would open in the browser. Nothing
// else reaches standard output: whatever else the process prints goes to standard error.
// The driver exits with status 0 once standard input is closed and every call is answered.
//
// Standard input is read on a thread of its own; the main thread runs the GLib main loop, which
// serves the reader windows: GTK starts there when the first window or cookie store is needed,
// and only with a display. With --route-all-to the web views reach the route target through a
// loopback CONNECT proxy, and --ca-file is the CA their server certificates must chain to.
// --keyring-limit is the time limit of each Secret Service call in place of the program's 5 s,
// and --keyring-delay holds back every answer of the service that long, inside the limit: the
// tests give the first so that a busy machine's keyring is not a failure, and the second to be
// that busy keyring.
// --clock-at starts the program's wall clock at that time (seconds since 1970), from where it
// runs on; its monotonic clock is the system's. The tests give it to run the program at a time
// they choose, a token's expiry near or past, instead of storing tokens that live for hours.

#include <glib.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "connect_proxy.hpp"

#include "app/assembly.hpp"
#include "app/headless_context.hpp"
#include "app/startup.hpp"
#include "platform/linux/device_trust_layer.hpp"
#include "platform/linux/glib_log_bridge.hpp"
#include "platform/linux/secret_service.hpp"
#include "platform/linux/web_windows_gtk.hpp"
#include "platform/linux/xdg_paths.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json_document.hpp"

namespace {

using namespace brindlecove;
namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: brindlecove-driver [--data-dir DIR] [--config-dir DIR] [--resource-dir DIR] "
    "[--no-data-dir] [--route-all-to HOST:PORT] [--ca-file FILE] [--keyring-limit MS] "
    "[--keyring-delay MS] [--clock-at UNIX_SECONDS]\n";

struct Flags {
    std::optional<fs::path> data_dir;
    std::optional<fs::path> config_dir;
    std::optional<fs::path> resource_dir;
    bool no_data_dir = false;
    std::optional<std::pair<std::string, std::uint16_t>> route_all_to;
    std::optional<fs::path> ca_file;
    std::chrono::milliseconds keyring_limit = std::chrono::seconds(5);
    std::chrono::milliseconds keyring_delay{};
    std::optional<std::int64_t> clock_at;
};

std::optional<std::chrono::milliseconds> milliseconds(std::string_view text) {
    std::int64_t count = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc() || end != text.data() + text.size() || count < 0)
        return std::nullopt;
    return std::chrono::milliseconds(count);
}

// A time from 1970 up to 2200, which the system clock's ticks hold with room to spare.
std::optional<std::int64_t> unix_seconds(std::string_view text) {
    constexpr std::int64_t kYear2200 = 7'258'118'400;
    std::int64_t seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || seconds < 0 ||
        seconds >= kYear2200)
        return std::nullopt;
    return seconds;
}

std::optional<std::pair<std::string, std::uint16_t>> host_port(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    std::uint16_t port = 0;
    const auto digits = text.substr(colon + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || port == 0) {
        return std::nullopt;
    }
    return std::pair{std::string(text.substr(0, colon)), port};
}

std::optional<Flags> parse_flags(int argc, char** argv) {
    Flags flags;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--no-data-dir") {
            flags.no_data_dir = true;
            continue;
        }
        if (i + 1 >= argc)
            return std::nullopt;
        const char* value = argv[++i];
        if (flag == "--data-dir") {
            flags.data_dir = value;
        } else if (flag == "--config-dir") {
            flags.config_dir = value;
        } else if (flag == "--resource-dir") {
            flags.resource_dir = value;
        } else if (flag == "--ca-file") {
            flags.ca_file = value;
        } else if (flag == "--keyring-limit" || flag == "--keyring-delay") {
            const auto given = milliseconds(value);
            if (!given)
                return std::nullopt;
            (flag == "--keyring-limit" ? flags.keyring_limit : flags.keyring_delay) = *given;
        } else if (flag == "--clock-at") {
            flags.clock_at = unix_seconds(value);
            if (!flags.clock_at)
                return std::nullopt;
        } else if (flag == "--route-all-to") {
            flags.route_all_to = host_port(value);
            if (!flags.route_all_to)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return flags;
}

platform::PathResult given_or(const std::optional<fs::path>& given, platform::PathResult found) {
    if (given)
        return fs::absolute(*given);
    return found;
}

// A data or configuration folder given on the command line is held to the rule of the ones
// found through the XDG variables.
platform::PathResult checked_given_or(const std::optional<fs::path>& given,
                                      platform::PathResult found, std::string_view what,
                                      support::owned_entry::Owners owners) {
    if (given)
        return platform::linux_layer::xdg_paths::checked_folder(fs::absolute(*given), what, owners);
    return found;
}

// The only writer of standard output: one whole line per object, never interleaved.
class Output {
  public:
    explicit Output(std::FILE* out) : out_(out) {}

    void write(const nlohmann::ordered_json& object) {
        // As the page's bridge does: text that is not UTF-8 is replaced, never refused.
        const std::string line =
            object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fputc('\n', out_);
        std::fflush(out_);
    }

  private:
    std::mutex mutex_;
    std::FILE* out_;
};

// Counts the calls still waiting for their answer.
class Outstanding {
  public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0)
            zero_.notify_all();
    }
    void wait_for_all() {
        std::unique_lock lock(mutex_);
        zero_.wait(lock, [this] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable zero_;
    long count_ = 0;
};

void read_calls(Output& output, const brindlecove::commands::Dispatcher& dispatcher) {
    Outstanding outstanding;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // Read as the page channel reads the page's messages, nesting limit included, so that
        // no line can exhaust the stack. A line that is no call is answered without an id.
        auto parsed = support::json::parse_json(line);
        if (!parsed || !parsed->is_object()) {
            output.write({{"id", nullptr},
                          {"ok", false},
                          {"error", parsed ? std::string("driver: the line is not a JSON object")
                                           : "driver: the line is not JSON: " +
                                                 parsed.error().to_string()}});
            continue;
        }
        nlohmann::json& request = *parsed;
        nlohmann::ordered_json id = request.contains("id") ? request["id"] : nlohmann::json();
        auto answer = [&output, &outstanding, id](const brindlecove::commands::Answer& a) {
            output.write({{"id", id}, {"ok", a.ok}, {a.ok ? "value" : "error", a.value}});
            outstanding.done();
        };
        outstanding.add();
        const auto cmd = request.find("cmd");
        if (cmd == request.end() || !cmd->is_string()) {
            answer(brindlecove::commands::Answer::failure("driver: the line has no \"cmd\" text"));
            continue;
        }
        nlohmann::json args = request.value("args", nlohmann::json::object());
        dispatcher.dispatch_or_refuse({cmd->get<std::string>(), std::move(args), answer});
    }

    outstanding.wait_for_all();
}

}  // namespace

int main(int argc, char** argv) {
    // As the application: a write past a file-size limit fails with EFBIG and is answered.
    std::signal(SIGXFSZ, SIG_IGN);
    support::http::keep_tls_library_through_exit();
    auto flags = parse_flags(argc, argv);
    if (!flags) {
        std::cerr << kUsage;
        return 2;
    }
    if (flags->clock_at)
        support::shift_system_clock(std::chrono::seconds(*flags->clock_at) -
                                    std::chrono::system_clock::now().time_since_epoch());

    // Standard output carries the protocol alone: the driver keeps its own descriptor for it
    // and sends descriptor 1 to standard error, so nothing else can reach it.
    const int protocol_fd = ::dup(STDOUT_FILENO);
    std::FILE* protocol = protocol_fd >= 0 ? ::fdopen(protocol_fd, "w") : nullptr;
    if (protocol == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("brindlecove-driver: standard output");
        return 1;
    }
    // Never destroyed: a platform thread may still emit an event while the process exits.
    Output& output = *new Output(protocol);

    app::HeadlessContext::Options paths;
    paths.data_dir =
        flags->no_data_dir
            ? platform::PathResult(
                  std::unexpected(std::string("could not resolve the application data directory")))
            : checked_given_or(flags->data_dir, platform::linux_layer::xdg_paths::app_data_dir(),
                               "application data", support::owned_entry::Owners::user);
    paths.config_dir =
        checked_given_or(flags->config_dir, platform::linux_layer::xdg_paths::app_config_dir(),
                         "application configuration", support::owned_entry::Owners::user_or_root);
    paths.resource_dir =
        given_or(flags->resource_dir, platform::linux_layer::xdg_paths::resource_dir());
    paths.development_run = platform::linux_layer::xdg_paths::development_run();
    paths.on_event = [&output](const app::HeadlessContext::Event& event) {
        output.write({{"event", event.name}, {"payload", event.payload}});
    };
    paths.on_open_url = [&output](const std::string& url) { output.write({{"openUrl", url}}); };
    platform::linux_layer::GtkWebWindows::Options windows;
    if (flags->route_all_to) {
        auto proxy =
            driver::start_connect_proxy(flags->route_all_to->first, flags->route_all_to->second);
        if (!proxy) {
            std::cerr << "brindlecove-driver: " << proxy.error() << '\n';
            return 1;
        }
        windows.proxy = "http://127.0.0.1:" + std::to_string(*proxy);
    }
    if (flags->ca_file)
        windows.trusted_ca = fs::absolute(*flags->ca_file);
    paths.web_windows = std::make_shared<platform::linux_layer::GtkWebWindows>(
        std::make_shared<platform::linux_layer::ShellState>(), std::move(windows));
    auto app = std::make_shared<app::HeadlessContext>(std::move(paths));

    auto http = support::http::ClientFactory::production();
    if (flags->route_all_to)
        http.route_all_to(flags->route_all_to->first, flags->route_all_to->second);
    if (flags->ca_file)
        http.trust_ca_file(fs::absolute(*flags->ca_file));

    auto http_clients = std::make_shared<const support::http::ClientFactory>(std::move(http));
    const app::Core core = app::assemble(
        app::build_services(app,
                            std::make_shared<platform::linux_layer::SecretServiceBackend>(
                                flags->keyring_limit, flags->keyring_delay),
                            http_clients));

    app::startup::wire_services(app, *core.state,
                                {.services = core.services,
                                 .log_bridge = platform::linux_layer::install_glib_log_bridge,
                                 .device_trust = platform::linux_layer::make_device_trust_layer()});

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread reader([&] {
        read_calls(output, *core.dispatcher);
        // The quit goes to the main context as a source of its own: g_main_loop_quit made
        // before the loop starts running would be lost, and so would g_main_context_invoke,
        // which runs the call right here while no thread owns the context yet.
        g_idle_add(
            [](gpointer running) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(running));
                return G_SOURCE_REMOVE;
            },
            loop);
    });
    g_main_loop_run(loop);
    reader.join();
    g_main_loop_unref(loop);
    return 0;
}
