// Start-up installs the platform's device-trust layer: its authenticator answers for the whole
// process, and its wake watcher is started once with an observer that tells the page about each
// resume. Its own program, since the whole start-up runs once per process.

#include <functional>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "app/startup.hpp"
#include "device_trust/auth.hpp"
#include "testing/fake_authenticator.hpp"

namespace brindlecove::app::startup {
namespace {

// Keeps the observer it is started with, so the test can play the system's resume.
class FakeWakeWatcher final : public platform::WakeWatcher {
  public:
    void start(std::function<void()> on_wake) override {
        std::lock_guard lock(mutex_);
        ++starts_;
        on_wake_ = std::move(on_wake);
    }
    int starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    void resume() {
        std::function<void()> on_wake;
        {
            std::lock_guard lock(mutex_);
            on_wake = on_wake_;
        }
        ASSERT_TRUE(on_wake);
        on_wake();
    }

  private:
    mutable std::mutex mutex_;
    int starts_ = 0;
    std::function<void()> on_wake_;
};

TEST(StartupDeviceTrust, InstallsTheAuthenticatorAndTheWakeObserver) {
    auto app = std::make_shared<app::HeadlessContext>(app::HeadlessContext::Options{});
    auto authenticator = std::make_shared<testing::FakeAuthenticator>();
    authenticator->set_availability({false, "scripted reason"});
    auto watcher = std::make_shared<FakeWakeWatcher>();
    brindlecove::commands::StateManager state;

    wire_services(app, state, {.device_trust = {authenticator, watcher}});

    EXPECT_EQ(device_trust::auth::authenticator(), authenticator);
    EXPECT_EQ(device_trust::auth::check_availability().reason, "scripted reason");
    EXPECT_EQ(watcher->starts(), 1);
    EXPECT_TRUE(app->events().empty()) << "no event at start-up";

    watcher->resume();
    watcher->resume();
    const auto events = app->events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "security://system-resumed");
        EXPECT_TRUE(event.payload.is_null());
    }
    device_trust::auth::set_authenticator(nullptr);
}

}  // namespace
}  // namespace brindlecove::app::startup
