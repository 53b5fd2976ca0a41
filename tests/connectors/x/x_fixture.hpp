// What the X tests share: an in-memory secret store installed for the test, a loopback
// stand-in for api.x.com, a fake clock, a scratch data directory, the per-install localhost
// certificate for the https callback, and the connector's settings in the environment.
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
#include "connectors/x/types.hpp"
#include "runtime/localhost_tls.hpp"
#include "runtime/services.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/free_port.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/one_time_browser.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::x {

inline constexpr const char* kService = "com.brindlecove.desktop.x";
inline constexpr const char* kAccount = "oauth_tokens";
inline constexpr const char* kScope = "tweet.read users.read offline.access";

inline constexpr const char* kProfileBody =
    R"({"data":{"id":"2244994945","name":"The Maker","username":"maker","verified":false,)"
    R"("public_metrics":{"followers_count":10,"following_count":2,"tweet_count":7,"listed_count":1}}})";
inline constexpr const char* kPostsBody =
    R"({"data":[{"id":"p1","text":"first","created_at":"2026-01-02T03:04:05.000Z",)"
    R"("public_metrics":{"retweet_count":1,"reply_count":2,"like_count":3,"quote_count":4}},)"
    R"({"id":"p2","text":"second"}],"meta":{"result_count":2}})";

class XFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        services_.emplace(runtime::Services{.secrets = backend_, .data_dir = dir()});
        ::setenv("X_CLIENT_ID", "client-1", 1);
        auto files = runtime::localhost_tls::ensure(dir() / "tls-home");
        ASSERT_TRUE(files) << files.error();
        cert_ = files->cert;
        key_ = files->key;
        ::setenv("X_OAUTH_TLS_CERT_PATH", files->cert.c_str(), 1);
        ::setenv("X_OAUTH_TLS_KEY_PATH", files->key.c_str(), 1);
    }
    void TearDown() override {
        for (auto& visit : visits_)
            visit.join();
        services_.reset();
        for (const char* name : {"X_CLIENT_ID", "X_OAUTH_REDIRECT_PORT", "X_OAUTH_REDIRECT_URI",
                                 "X_OAUTH_TLS_CERT_PATH", "X_OAUTH_TLS_KEY_PATH"})
            ::unsetenv(name);
    }

    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path cache_file() const { return dir() / "x_cache.json"; }

    void store_tokens(const types::XTokenSet& set) {
        backend_->put(kService, kAccount, support::json::to_text(set));
    }
    void store_tokens(const std::string& token, std::int64_t expires_at,
                      std::optional<std::string> refresh = "refresh-1") {
        store_tokens(types::XTokenSet{token, std::move(refresh), expires_at, kScope});
    }
    std::optional<types::XTokenSet> stored_tokens() const {
        auto text = backend_->get(kService, kAccount);
        if (!text)
            return std::nullopt;
        auto set = support::json::from_text<types::XTokenSet>(*text);
        EXPECT_TRUE(set) << *text;
        return set ? std::optional(*set) : std::nullopt;
    }

    void serve_account() {
        server_.on("GET", "/2/users/me", {.body = kProfileBody});
        server_.on("GET", "/2/users/2244994945/tweets", {.body = kPostsBody});
    }

    // The test's browser: when the sign-in opens the authorization page, the local https
    // callback on the test's port is requested with `query` and the page's `state`, from a
    // thread of its own, trusting the localhost certificate.
    void play_browser(std::string query) {
        ::setenv("X_OAUTH_REDIRECT_PORT", std::to_string(port_).c_str(), 1);
        app::HeadlessContext::Options options;
        options.data_dir = dir();
        options.on_open_url = testing::as_person([this, query](const std::string& url) {
            opened_.push_back(url);
            const auto from = url.find("&state=") + 7;
            const std::string state = url.substr(from, url.find('&', from) - from);
            const std::string target = "/callback?" + query + "&state=" + state;
            visits_.emplace_back([this, target] {
                auto client =
                    support::http::ClientFactory::production().trust_ca_file(cert_).client();
                support::http::Request get;
                get.url = "https://127.0.0.1:" + std::to_string(port_) + target;
                (void)client->send(get);
            });
        });
        app_ = std::make_shared<app::HeadlessContext>(std::move(options));
        services_.reset();
        services_.emplace(runtime::Services{.secrets = backend_, .data_dir = dir(), .app = app_});
    }

    // The test's callback port: tests run in parallel, so none shares a fixed one.
    // Reserved for the test: nothing else can take it before the sign-in binds it.
    const brindlecove::testing::ReservedLoopbackPort reserved_;
    const std::uint16_t port_ = reserved_.port();
    std::filesystem::path cert_;
    std::filesystem::path key_;
    std::shared_ptr<app::HeadlessContext> app_;
    std::vector<std::string> opened_;
    std::vector<std::thread> visits_;
    std::shared_ptr<testing::MemorySecretBackend> backend_ =
        std::make_shared<testing::MemorySecretBackend>();
    std::optional<runtime::ScopedServices> services_;
    testing::FakeClock clock_;
    testing::FakeServer server_;
    testing::TempDir dir_{"brindlecove-x"};
};

}  // namespace brindlecove::connectors::x
