// The whole application as main() starts it, under Xvfb: run() builds the shell, the
// dispatcher and the services, logs its start-up line and opens `main`, whose page finds every
// service in place when its first command arrives; run() returns once the application quits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/run.hpp"
#include "platform/linux/shell_gtk.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

constexpr std::string_view kStartupLine = "starting Brindlecove 1.0.6 on desktop";

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

// Everything written to the daily log files under `dir`.
std::string log_text(const fs::path& dir) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::ifstream file(entry.path());
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

struct Observed {
    fs::path log_dir;
    std::vector<std::string> commands;
    // The log as it stood when the page's first command reached the dispatcher.
    std::optional<std::string> log_at_first_command;
    std::optional<brindlecove::commands::Answer> connector_list;
    // connector_status runs on a worker thread; its answers come back from there.
    std::vector<brindlecove::commands::Answer> statuses;
    std::string title;
    int width = 0;
    int height = 0;
    bool window_seen = false;
};

// The GTK shell, watched: the page's commands and answers are recorded on their way to and
// from the dispatcher; once `main` has answered its page's connector list the shell quits.
class WatchedShell final : public page::Shell {
  public:
    WatchedShell(int argc, char** argv, Observed& observed)
        : inner_(std::make_unique<platform::linux_layer::GtkShell>(
              argc, argv, platform::linux_layer::GtkShell::Instances::Many)),
          observed_(observed) {}

    platform::AppHandle context() override { return inner_->context(); }

    void set_command_handler(brindlecove::commands::CommandHandler handler) override {
        inner_->set_command_handler([this, handler](brindlecove::commands::Invocation call) {
            if (observed_.commands.empty()) {
                observed_.log_at_first_command = log_text(observed_.log_dir);
            }
            observed_.commands.push_back(call.name);
            if (call.name == "connector_list") {
                call.respond = [this, respond = std::move(call.respond)](
                                   brindlecove::commands::Answer answer) {
                    observed_.connector_list = answer;
                    respond(std::move(answer));
                };
            } else if (call.name == "connector_status") {
                call.respond = [this, respond = std::move(call.respond)](
                                   brindlecove::commands::Answer answer) {
                    std::lock_guard lock(mutex_);
                    observed_.statuses.push_back(answer);
                    respond(std::move(answer));
                };
            }
            return handler(std::move(call));
        });
    }

    std::expected<void, std::string> build(page::app_config::GeneratedContext context,
                                           support::WorkerPool& workers) override {
        return inner_->build(std::move(context), workers);
    }

    int run() override {
        inner_->on_window_created([this](const std::string& label, WebKitWebView* view) {
            if (label != "main") {
                return;
            }
            observed_.window_seen = true;
            GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
            observed_.title = gtk_window_get_title(window);
            gtk_window_get_size(window, &observed_.width, &observed_.height);
            g_idle_add(
                [](gpointer self) -> gboolean {
                    auto* shell = static_cast<WatchedShell*>(self);
                    pump_until([shell] { return shell->settled(); });
                    shell->inner_->quit();
                    return G_SOURCE_REMOVE;
                },
                this);
        });
        return inner_->run();
    }

  private:
    // The page has its connector list and the status of every connector in it.
    bool settled() {
        std::lock_guard lock(mutex_);
        const auto& list = observed_.connector_list;
        return list.has_value() && (!list->ok || !list->value.is_array() ||
                                    observed_.statuses.size() >= list->value.size());
    }

    std::unique_ptr<platform::linux_layer::GtkShell> inner_;
    Observed& observed_;
    std::mutex mutex_;
};

TEST(Run, LogsItsStartupLineBeforeThePageAsksAndTheRegistryAnswers) {
    TempDir home{"brindlecove-run-test"};
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::unsetenv("BRINDLECOVE_LOG");

    Observed observed;
    observed.log_dir = home.path() / "data" / "com.brindlecove.desktop" / "logs";
    char name[] = "brindlecove-desktop";
    char* argv[] = {name, nullptr};
    int status = brindlecove::run(
        1, argv,
        PlatformLayers{
            .make_shell = [&](int argc, char** args) -> std::unique_ptr<page::Shell> {
                return std::make_unique<WatchedShell>(argc, args, observed);
            },
            .secrets = std::make_shared<testing::MemorySecretBackend>(),
            .log_bridge = {},
            .device_trust = {},
        });

    EXPECT_EQ(status, 0);
    ASSERT_TRUE(observed.window_seen);
    EXPECT_EQ(observed.title, "Brindlecove");
    EXPECT_EQ(observed.width, 1080);
    EXPECT_EQ(observed.height, 760);

    // The start-up line is in the day's log file before the page's first command arrives.
    ASSERT_FALSE(observed.commands.empty()) << "the page sent no command";
    ASSERT_TRUE(observed.log_at_first_command.has_value());
    EXPECT_THAT(*observed.log_at_first_command, ::testing::HasSubstr(kStartupLine));

    // The page's connector list finds the registry that start-up managed.
    ASSERT_TRUE(observed.connector_list.has_value()) << "connector_list was never answered";
    EXPECT_TRUE(observed.connector_list->ok) << observed.connector_list->value.dump();
    ASSERT_TRUE(observed.connector_list->value.is_array());
    std::vector<std::string> ids;
    for (const auto& manifest : observed.connector_list->value) {
        ids.push_back(manifest.value("id", ""));
    }
    EXPECT_FALSE(ids.empty());
    EXPECT_THAT(ids, ::testing::Each(::testing::Not(::testing::IsEmpty())));

    // Each connector's status, answered from a worker thread, reached the page's call.
    ASSERT_EQ(observed.statuses.size(), ids.size());
    for (const brindlecove::commands::Answer& status : observed.statuses) {
        EXPECT_TRUE(status.ok) << status.value.dump();
        EXPECT_TRUE(status.value.is_string()) << status.value.dump();
    }
}

}  // namespace
}  // namespace brindlecove
