// What the Threads tests share: an in-memory secret store installed for the test, a loopback
// stand-in for graph.threads.net, a fake clock, a scratch data directory, and the connector's
// settings in the environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "connectors/threads/types.hpp"
#include "runtime/services.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/free_port.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/one_time_browser.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::threads {

inline constexpr const char* kService = "com.brindlecove.desktop.threads";
inline constexpr const char* kAccount = "oauth_tokens";

inline constexpr const char* kProfileBody =
    R"({"id":"17841","username":"maker","name":"Maker","threads_biography":"hi"})";
inline constexpr const char* kThreadsBody =
    R"({"data":[{"id":"m1","media_type":"TEXT_POST","text":"first","permalink":"https://www.threads.net/@maker/post/1","timestamp":"2026-01-02T03:04:05+0000","is_quote_post":false}],"paging":{"cursors":{}}})";

class ThreadsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        services_.emplace(runtime::Services{.secrets = backend_, .data_dir = dir()});
        ::setenv("THREADS_APP_ID", "app-1", 1);
        ::setenv("THREADS_APP_SECRET", "app-secret-1", 1);
    }
    void TearDown() override {
        for (auto& visit : visits_)
            visit.join();
        services_.reset();
        for (const char* name : {"THREADS_APP_ID", "THREADS_APP_SECRET",
                                 "THREADS_OAUTH_REDIRECT_PORT", "THREADS_OAUTH_REDIRECT_URI",
                                 "THREADS_OAUTH_TLS_CERT_PATH", "THREADS_OAUTH_TLS_KEY_PATH"})
            ::unsetenv(name);
    }

    const std::filesystem::path& dir() const { return dir_.path(); }

    void store_tokens(const std::string& token, std::int64_t expires_at) {
        backend_->put(
            kService, kAccount,
            support::json::to_text(types::ThreadsTokenSet{token, expires_at, "threads_basic"}));
    }
    std::optional<types::ThreadsTokenSet> stored_tokens() const {
        auto text = backend_->get(kService, kAccount);
        if (!text)
            return std::nullopt;
        auto set = support::json::from_text<types::ThreadsTokenSet>(*text);
        EXPECT_TRUE(set) << *text;
        return set ? std::optional(*set) : std::nullopt;
    }

    void serve_account() {
        server_.on("GET", "/v1.0/me", {.body = kProfileBody});
        server_.on("GET", "/v1.0/me/threads", {.body = kThreadsBody});
    }

    // The test's browser: when the sign-in opens the authorization page, the local callback on
    // port `port` (the test's own by default) is requested with `query` and the page's `state`
    // (unless `with_state` is false), from a thread of its own. The callback port is set to `port`.
    void play_browser(std::string query, std::uint16_t port = 0, bool with_state = true) {
        if (port == 0)
            port = port_;
        ::setenv("THREADS_OAUTH_REDIRECT_PORT", std::to_string(port).c_str(), 1);
        app::HeadlessContext::Options options;
        options.data_dir = dir();
        options.on_open_url =
            testing::as_person([this, query, port, with_state](const std::string& url) {
                opened_.push_back(url);
                std::string target = "/callback?" + query;
                if (with_state)
                    target += "&state=" + url.substr(url.find("state=") + 6);
                visits_.emplace_back([target, port] {
                    auto client = support::http::ClientFactory::production().client();
                    support::http::Request get;
                    get.url = "http://127.0.0.1:" + std::to_string(port) + target;
                    (void)client->send(get);
                });
            });
        app_ = std::make_shared<app::HeadlessContext>(std::move(options));
        services_.reset();
        services_.emplace(runtime::Services{.secrets = backend_, .data_dir = dir(), .app = app_});
    }

    // The test's callback port: tests run in parallel, so none shares a fixed one, and it is
    // reserved, so nothing else can take it before the sign-in binds it.
    const brindlecove::testing::ReservedLoopbackPort reserved_;
    const std::uint16_t port_ = reserved_.port();
    std::shared_ptr<app::HeadlessContext> app_;
    std::vector<std::string> opened_;
    std::vector<std::thread> visits_;
    std::shared_ptr<testing::MemorySecretBackend> backend_ =
        std::make_shared<testing::MemorySecretBackend>();
    std::optional<runtime::ScopedServices> services_;
    testing::FakeClock clock_;
    testing::FakeServer server_;
    testing::TempDir dir_{"brindlecove-threads"};
};

}  // namespace brindlecove::connectors::threads
