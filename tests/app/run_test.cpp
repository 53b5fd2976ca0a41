// The frame of start-up around a fake shell: the dispatcher is installed before the build, the
// environment (logging, .env, TLS defaults) is final before the build starts GTK and WebKit, the
// other services are wired after it and before the event loop, and a failed build stops there.

#include "app/run.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_context.hpp"
#include "runtime/localhost_tls.hpp"
#include "runtime/logging/pipeline.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove {
namespace {

using brindlecove::testing::TempDir;

namespace fs = std::filesystem;

// What the fake shell saw, in order, and what the page would have got from its first calls.
struct Record {
    std::vector<std::string> steps;
    std::vector<brindlecove::commands::Answer> answers;
    bool logging_ready_in_loop = false;
    // What the environment held when the build began.
    std::optional<std::string> dotenv_at_build;
    std::optional<std::string> tls_default_at_build;
};

std::optional<std::string> variable(const char* name) {
    const char* value = ::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

class FakeShell final : public page::Shell {
  public:
    FakeShell(Record& record, platform::AppHandle app, bool build_fails)
        : record_(record), app_(std::move(app)), build_fails_(build_fails) {}

    platform::AppHandle context() override { return app_; }

    void set_command_handler(brindlecove::commands::CommandHandler handler) override {
        record_.steps.push_back("handler");
        handler_ = std::move(handler);
    }

    std::expected<void, std::string> build(page::app_config::GeneratedContext context,
                                           support::WorkerPool&) override {
        record_.steps.push_back("build " + context.config.identifier);
        record_.dotenv_at_build = variable("WEB_APP_URL");
        record_.tls_default_at_build = variable("X_OAUTH_TLS_CERT_PATH");
        if (build_fails_)
            return std::unexpected(std::string("no display"));
        return {};
    }

    int run() override {
        record_.steps.push_back("run");
        record_.logging_ready_in_loop = runtime::logging::installed_pipeline() != nullptr;
        // The page's first calls: every service is in place by now.
        for (const char* name : {"device_platform_command", "connector_list", "nope"}) {
            const bool known =
                handler_({name, nlohmann::json::object(), [this](brindlecove::commands::Answer a) {
                              record_.answers.push_back(std::move(a));
                          }});
            if (!known)
                record_.steps.push_back(std::string("unknown ") + name);
        }
        return 7;
    }

  private:
    Record& record_;
    platform::AppHandle app_;
    bool build_fails_;
    brindlecove::commands::CommandHandler handler_;
};

PlatformLayers layers(Record& record, platform::AppHandle app, bool build_fails) {
    return {.make_shell = [&record, app, build_fails](int, char**) {
        return std::make_unique<FakeShell>(record, app, build_fails);
    }};
}

// Logging is installed once per process, so the failed build runs first. Logging and the
// settings come before the build; nothing after it runs.
TEST(RunTest, AFailedBuildStopsBeforeTheRestOfTheServices) {
    Record record;
    auto app = std::make_shared<app::HeadlessContext>(app::HeadlessContext::Options{});
    ::testing::internal::CaptureStderr();
    const int status = run(0, nullptr, layers(record, app, true));
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 101);
    EXPECT_EQ(record.steps, (std::vector<std::string>{"handler", "build com.brindlecove.desktop"}));
    EXPECT_NE(stderr_text.find("building the application"), std::string::npos) << stderr_text;
    EXPECT_NE(stderr_text.find("no display"), std::string::npos) << stderr_text;
    EXPECT_NE(runtime::logging::installed_pipeline(), nullptr);
}

TEST(RunTest, TheEnvironmentIsFinalBeforeTheBuildAndTheRestIsWiredBeforeTheEventLoop) {
    TempDir dir{"brindlecove-run-test"};
    Record record;
    ::unsetenv("BRINDLECOVE_ENV_PATH");
    ::unsetenv("WEB_APP_URL");
    ::unsetenv("X_OAUTH_TLS_CERT_PATH");
    fs::create_directories(dir.path() / "config");
    std::ofstream(dir.path() / "config" / ".env") << "WEB_APP_URL=from the file\n";
    auto app = std::make_shared<app::HeadlessContext>(app::HeadlessContext::Options{
        .data_dir = dir.path() / "data", .config_dir = dir.path() / "config"});

    EXPECT_EQ(run(0, nullptr, layers(record, app, false)), 7);

    EXPECT_EQ(record.steps, (std::vector<std::string>{"handler", "build com.brindlecove.desktop",
                                                      "run", "unknown nope"}));
    EXPECT_TRUE(record.logging_ready_in_loop);
    // The .env file and the TLS defaults were in place before GTK and WebKit could start.
    EXPECT_EQ(record.dotenv_at_build, "from the file");
    EXPECT_EQ(record.tls_default_at_build,
              runtime::localhost_tls::files_in(dir.path() / "data").cert.string());
    // The dispatcher answers the table's commands and leaves unknown names to the shell.
    ASSERT_EQ(record.answers.size(), 2u);
    EXPECT_TRUE(record.answers[0].ok);
    EXPECT_EQ(record.answers[0].value, "desktop");
    // The registry was managed before the loop started.
    EXPECT_TRUE(record.answers[1].ok) << record.answers[1].value.dump();
    ASSERT_TRUE(record.answers[1].value.is_array());
    EXPECT_FALSE(record.answers[1].value.empty());
}

}  // namespace
}  // namespace brindlecove
