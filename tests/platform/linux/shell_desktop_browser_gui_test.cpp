// The system browser as a sign-in meets it: a stand-in default browser (a desktop entry set as
// the x-scheme-handler/https and http default in a private mimeapps.list) records the command
// line it is started with, which every local user can read. It must hold the sign-in's
// one-time address alone, nothing of the authorization address.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "connectors/framework/browser_sign_in.hpp"
#include "connectors/x/oauth.hpp"
#include "platform/linux/shell_desktop.hpp"
#include "runtime/services.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/one_time_browser.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::platform::linux_layer {
namespace {

namespace fs = std::filesystem;
namespace browser_sign_in = connectors::framework::browser_sign_in;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kChallenge = "challenge-of-the-sign-in";

class StandInBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GIO reads the handlers from these folders; the test's own come first and alone.
        const fs::path data = dir_ / "data";
        const fs::path config = dir_ / "config";
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        const fs::path script = dir_ / "stand-in-browser";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '"
                              << (dir_ / "argv.part").string() << "'\nmv '"
                              << (dir_ / "argv.part").string() << "' '" << argv_file().string()
                              << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(data / "applications" / "stand-in-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(config / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=stand-in-browser.desktop\n"
               "x-scheme-handler/http=stand-in-browser.desktop\n";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");

        app::HeadlessContext::Options options;
        options.data_dir = dir_.path();
        options.on_open_url = [](const std::string& url) {
            auto launched = launch_with_default_handler(url);
            EXPECT_TRUE(launched) << launched.error();
        };
        services_.emplace(
            runtime::Services{.secrets = std::make_shared<testing::MemorySecretBackend>(),
                              .data_dir = dir_.path(),
                              .app = std::make_shared<app::HeadlessContext>(std::move(options))});
    }

    fs::path argv_file() const { return dir_ / "argv"; }

    // The stand-in browser's arguments, once it has written them.
    std::vector<std::string> browser_argv() const {
        for (int i = 0; i < 2000 && !fs::exists(argv_file()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(argv_file());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    testing::TempDir dir_{"brindlecove-stand-in-browser"};
    std::optional<runtime::ScopedServices> services_;
};

long get_status(const std::string& url) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

TEST_F(StandInBrowserTest, TheBrowsersCommandLineHoldsOnlyTheOneTimeAddress) {
    // What the sign-in asked the provider for, written on its thread before it starts the
    // browser. That order runs through the browser's process, which ThreadSanitizer does not
    // see; the lock shows it.
    struct Asked {
        std::string state;
        std::string redirect_uri;
        std::string authorize;
    };
    std::mutex mutex;
    Asked asked;
    auto signing_in = std::async(std::launch::async, [&] {
        return browser_sign_in::run(
            {.settings = {.redirect_uri = "http://localhost:0/callback",
                          .redirect_port = 0,
                          .https = false,
                          .tls_files = {}},
             .words = connectors::x::oauth::kLoopbackWords,
             .authorize_url = [&](std::string_view s, std::string_view uri) {
                 const std::lock_guard lock(mutex);
                 asked.state = s;
                 asked.redirect_uri = uri;
                 asked.authorize = fmt::format(
                     "https://x.com/i/oauth2/authorize?redirect_uri={}&state={}&"
                     "code_challenge={}&code_challenge_method=S256",
                     uri, s, kChallenge);
                 return asked.authorize;
             }});
    });

    const std::vector<std::string> argv = browser_argv();
    const auto [state, redirect_uri, authorize] = [&] {
        const std::lock_guard lock(mutex);
        return asked;
    }();
    ASSERT_EQ(argv.size(), 1u) << ::testing::PrintToString(argv);
    const std::string& address = argv[0];
    EXPECT_TRUE(testing::is_one_time_address(address)) << address;
    EXPECT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
    EXPECT_THAT(address, Not(HasSubstr(state)));
    EXPECT_THAT(address, Not(HasSubstr(kChallenge)));
    EXPECT_THAT(address, Not(HasSubstr("x.com")));

    // The user's own browser goes on from there to the provider, which sends it back.
    const auto real = testing::follow_one_time(address);
    ASSERT_TRUE(real) << real.error();
    EXPECT_EQ(*real, authorize);
    std::string callback = redirect_uri;
    callback.replace(callback.find("localhost"), 9, "127.0.0.1");
    EXPECT_EQ(get_status(fmt::format("{}?state={}&code=code-1", callback, state)), 200);
    const auto signed_in = signing_in.get();
    ASSERT_TRUE(signed_in) << signed_in.error().message;
    EXPECT_EQ(signed_in->code, "code-1");
}

}  // namespace
}  // namespace brindlecove::platform::linux_layer
