// A brokered sign-in driven as the page and the user would drive it, through the application's
// command table and dispatcher: the page stores the cloud session and asks whether the broker
// is available, the user sees the address the application opens, completes the consent at the
// fake cloud (or cancels through the page), and the sign-in ends accordingly.
//
// The sign-in is started on a worker thread as the provider login commands start it, so that
// the fake clock and sleeper can stand in for the real waits; broker_driver_keyring_test runs
// the same story through youtube_login in the headless driver.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "app/headless_context.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "connectors/framework/broker/broker.hpp"
#include "runtime/local_store.hpp"
#include "runtime/secure_store.hpp"
#include "runtime/services.hpp"
#include "support/worker_pool.hpp"
#include "testing/command_harness.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_server.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/one_time_browser.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::framework::broker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::RecordedRequest;
using testing::TempDir;

constexpr const char* kAuthorizeUrl = "https://api.brindlecove.com/oauth/consent/r-7";

// What the user sees: the addresses the application opens in the browser.
class Browser {
  public:
    void opened(const std::string& url) {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
        changed_.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return urls_.size();
    }
    // The n-th address opened (from 1), waiting for it up to 10 seconds; empty if none came.
    std::string wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return urls_.size() >= n; });
        return urls_.size() >= n ? urls_[n - 1] : std::string();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> urls_;
};

class BrokerThroughDispatcherTest : public ::testing::Test {
  protected:
    // One application for the whole program, as the process's services are published once.
    static void SetUpTestSuite() {
        if (app_)
            return;  // repeated runs keep the first
        // Removed at exit, with everything the application wrote in it.
        static const TempDir folder{"bcv-broker-e2e"};
        dir_ = folder.path();

        browser_ = new Browser();
        app::HeadlessContext::Options options;
        options.data_dir = dir_;
        options.on_open_url =
            testing::as_person([](const std::string& url) { browser_->opened(url); });
        app_ = std::make_shared<app::HeadlessContext>(std::move(options));
        // As start-up does before the event loop runs.
        (void)runtime::publish(std::make_shared<const runtime::Services>(
            runtime::Services{.secrets = std::make_shared<testing::MemorySecretBackend>(),
                              .data_dir = dir_,
                              .app = app_}));
    }

    BrokerThroughDispatcherTest() {
        ::unsetenv("CLOUD_API_URL");
        auto table = std::make_shared<const brindlecove::commands::CommandTable>(
            brindlecove::app::build_command_table());
        EXPECT_TRUE(table->problems().empty());
        dispatcher_ = std::make_unique<brindlecove::commands::Dispatcher>(
            std::move(table), std::make_shared<brindlecove::commands::StateManager>(), app_,
            std::make_shared<const support::http::ClientFactory>(cloud_.client_factory()), pool_);

        cloud_.on("POST", "/api/v1/oauth-broker/requests",
                  CannedResponse{.status = 201,
                                 .body = fmt::format(R"({{"requestId":"r-7","authorizeUrl":"{}",)"
                                                     R"("expiresAtIso":"2030-01-01T00:00:00Z"}})",
                                                     kAuthorizeUrl)});
        cloud_.on(
            "POST", "/api/v1/oauth-broker/requests/r-7/claim", [this](const RecordedRequest&) {
                if (!consented_.load())
                    return CannedResponse{.status = 202};
                return CannedResponse{
                    .status = 200,
                    .body =
                        R"({"provider":"youtube","tokenSet":{"accessToken":"yt-access",)"
                        R"("refreshToken":"yt-refresh","expiresAtUnix":1900000000,"scope":"s"}})"};
            });
        // Waits pass on the fake clock, with a real pause so the claims do not spin.
        sleeper_.set_hook([](std::chrono::milliseconds) { std::this_thread::sleep_for(2ms); });
    }
    // The page's call, answered synchronously: "ok <json>" or "err <json>".
    std::string page(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        std::promise<brindlecove::commands::Answer> answered;
        auto answer = answered.get_future();
        EXPECT_TRUE(
            dispatcher_->dispatch({name, std::move(args), [&](brindlecove::commands::Answer a) {
                                       answered.set_value(std::move(a));
                                   }}));
        if (answer.wait_for(10s) != std::future_status::ready)
            return "no answer";
        const brindlecove::commands::Answer a = answer.get();
        return (a.ok ? "ok " : "err ") + a.value.dump();
    }

    // What a provider login command does on its worker thread.
    std::future<SignInResult> start_sign_in() {
        return std::async(std::launch::async, [this] {
            return acquire_tokens_brokered(
                dir_, "youtube", cloud_.client_factory(),
                Seams{.clock = &clock_, .sleeper = &sleeper_, .deadline = kDeadline});
        });
    }

    std::size_t claims() const {
        std::size_t n = 0;
        for (const auto& r : cloud_.requests())
            n += r.path.ends_with("/claim") ? 1 : 0;
        return n;
    }

    testing::FakeServer cloud_;
    static inline fs::path dir_;
    static inline Browser* browser_ = nullptr;  // lives as long as the slot's handle
    static inline std::shared_ptr<app::HeadlessContext> app_;
    support::WorkerPool pool_;
    std::unique_ptr<brindlecove::commands::Dispatcher> dispatcher_;
    std::atomic<bool> consented_{false};
    testing::FakeClock clock_;
    testing::FakeSleeper sleeper_{clock_};
};

TEST_F(BrokerThroughDispatcherTest, UserConsentsThenCancelsTheNextSignIn) {
    EXPECT_EQ(page("secure_local_store_save",
                   {{"namespace", "cloud_auth_session"}, {"value", R"({"token":"cloud-s"})"}}),
              "ok null");
    EXPECT_EQ(page("oauth_broker_available"), "ok true");
    // A cancel while no brokered sign-in runs is forgotten.
    EXPECT_EQ(page("oauth_broker_cancel"), "ok null");

    const std::size_t shown = browser_->count();
    const int focused = app_->focus_requests();

    // The user is shown the cloud's page, waits a little, then completes the consent there.
    auto first = start_sign_in();
    ASSERT_EQ(browser_->wait_for(shown + 1), kAuthorizeUrl);
    std::this_thread::sleep_for(50ms);
    consented_.store(true);
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    const SignInResult signed_in = first.get();
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error().message;
    EXPECT_EQ(*signed_in, (BrokeredTokenSet{"yt-access", "yt-refresh", 1900000000, "s"}));
    EXPECT_EQ(app_->focus_requests(), focused + 1);
    for (const auto& r : cloud_.requests())
        EXPECT_EQ(r.header("Authorization"), "Bearer cloud-s") << r.target;

    // The next time the user gives up at the browser and cancels in the page.
    consented_.store(false);
    auto second = start_sign_in();
    ASSERT_EQ(browser_->wait_for(shown + 2), kAuthorizeUrl);
    EXPECT_EQ(page("oauth_broker_cancel"), "ok null");
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    const std::size_t claims_at_end = claims();
    const SignInResult cancelled = second.get();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(),
              (BrokerError{BrokerErrorKind::Cancelled, std::string(messages::kCancelled)}));
    EXPECT_EQ(app_->focus_requests(), focused + 1);
    // Nothing further reaches the cloud once the sign-in ended.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(claims(), claims_at_end);
}

// The page shows "signed in" from oauth_broker_available: it follows what is stored, by the
// rule the brokered sign-in applies.
TEST_F(BrokerThroughDispatcherTest, AvailableFollowsTheStoredSession) {
    const auto save = [&](const std::string& value) {
        return page("secure_local_store_save",
                    {{"namespace", "cloud_auth_session"}, {"value", value}});
    };
    EXPECT_EQ(page("secure_local_store_clear", {{"namespace", "cloud_auth_session"}}), "ok null");
    EXPECT_EQ(page("oauth_broker_available"), "ok false");

    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"token":"cloud-s"})", true},
        {R"({"token":" \t\u00a0"})", false},
        {R"({"token":""})", false},
        {R"({"token":5})", false},
        {R"({"session":"cloud-s"})", false},
        {R"(["cloud-s"])", false},
        {"cloud-s", false},
        {R"({"token":"cloud-s","workspace":"w"})", true},
    };
    for (const auto& [value, available] : cases) {
        ASSERT_EQ(save(value), "ok null") << value;
        EXPECT_EQ(page("oauth_broker_available"), available ? "ok true" : "ok false") << value;
    }
    // Signing out.
    EXPECT_EQ(page("secure_local_store_clear", {{"namespace", "cloud_auth_session"}}), "ok null");
    EXPECT_EQ(page("oauth_broker_available"), "ok false");

    // Without a data directory nothing can be stored.
    ASSERT_EQ(save(R"({"token":"cloud-s"})"), "ok null");
    auto no_dir = std::make_shared<app::HeadlessContext>(app::HeadlessContext::Options{});
    brindlecove::commands::Dispatcher without_dir(
        std::make_shared<const brindlecove::commands::CommandTable>(
            brindlecove::app::build_command_table()),
        std::make_shared<brindlecove::commands::StateManager>(), no_dir,
        std::make_shared<const support::http::ClientFactory>(cloud_.client_factory()), pool_);
    std::promise<brindlecove::commands::Answer> answered;
    ASSERT_TRUE(without_dir.dispatch(
        {"oauth_broker_available", nlohmann::json::object(),
         [&](brindlecove::commands::Answer a) { answered.set_value(std::move(a)); }}));
    const brindlecove::commands::Answer a = answered.get_future().get();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, false);
}

// A synchronous command runs on the main thread: a keyring that cannot be read answers "not
// signed in" without failing, and once the key is known it is not asked for again.
TEST(BrokerAvailableTest, ALockedKeyringIsNotSignedInAndTheKeyIsLookedUpOnce) {
    const TempDir dir{"bcv-broker-available"};
    auto backend = std::make_shared<testing::MemorySecretBackend>();
    ASSERT_TRUE(runtime::local_store::LocalStore(backend).save(dir.path(), "cloud_auth_session",
                                                               R"({"token":"cloud-s"})"));
    // A store that has not loaded its key yet, as in a fresh process.
    runtime::ScopedServices services({.secrets = backend, .data_dir = dir.path()});
    testing::CommandHarness h(nullptr, {.data_dir = dir.path()});

    backend->fail_lookup(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    EXPECT_EQ(h.page("oauth_broker_available"), "ok false");

    backend->fail_lookup(std::nullopt);
    EXPECT_EQ(h.page("oauth_broker_available"), "ok true");
    const std::size_t lookups = backend->lookup_calls();
    EXPECT_EQ(h.page("oauth_broker_available"), "ok true");
    EXPECT_EQ(h.page("oauth_broker_available"), "ok true");
    EXPECT_EQ(backend->lookup_calls(), lookups);
}

}  // namespace
}  // namespace brindlecove::connectors::framework::broker
