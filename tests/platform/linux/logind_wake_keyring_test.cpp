/*
 * Checks that a resume from sleep, announced by logind's PrepareForSleep signal, becomes one
 * application event, and that the same signal from another sender does not. The fixture starts a
 * private bus with one peer that owns logind's name and one that does not, then registers the
 * watcher with a headless context whose events land in a locked log. Tests emit signals only after
 * the watcher is ready, wait for the expected count, and then pause to catch surplus events. Two
 * tests do without the fixture: one calls the sender check directly, the other gives the watcher
 * an address where no bus listens.
 */
#include "platform/linux/logind_wake.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/headless_context.hpp"
#include "device_trust/lifecycle.hpp"
#include "testing/private_bus.hpp"

namespace brindlecove::platform::linux_layer {
namespace {

using namespace std::chrono_literals;
using testing::BusPeer;
using testing::PrivateBus;

// Events the page would receive, counted as they arrive.
class EventLog {
  public:
    void add(const app::HeadlessContext::Event& event) {
        // The same mutex guards the size check in wait_for_count, so an event added between that
        // check and the wait cannot be missed.
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Answers true as soon as n events are there, counting those that came before the call, and
    // false once the limit passes. It proves "at least n" and not "exactly n", which is why the
    // tests pause and count again.
    bool wait_for_count(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    }
    std::vector<app::HeadlessContext::Event> events() const {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so a test can walk through it while further events
        // arrive.
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<app::HeadlessContext::Event> events_;
};

// The signal carries one boolean: true before the computer sleeps, false after it resumes. Without
// a destination the signal is broadcast; with a unique name it goes to that connection alone. A
// failed ASSERT here leaves this helper but not the test that called it.
void emit_prepare_for_sleep(BusPeer& peer, bool going_to_sleep, const char* destination = nullptr) {
    GError* error = nullptr;
    ASSERT_TRUE(g_dbus_connection_emit_signal(
        peer.connection(), destination, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "PrepareForSleep", g_variant_new("(b)", going_to_sleep ? TRUE : FALSE), &error))
        << error->message;
    // Emitting only queues the signal; the flush sends it out before the helper returns.
    ASSERT_TRUE(g_dbus_connection_flush_sync(peer.connection(), nullptr, nullptr));
}

// The unique names on the bus other than those given.
std::string other_unique_name(BusPeer& asker, const std::vector<std::string>& known) {
    GVariant* reply = g_dbus_connection_call_sync(asker.connection(), "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    std::string found;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name)) {
        // "&s" lends a pointer into the reply's data, so the name is copied before the reply is
        // released.
        const std::string n = name;
        // Unique names start with a colon, which leaves out well-known ones such as
        // org.freedesktop.DBus. If several unknown names remain, the last one listed wins; if none
        // does, the result is empty.
        if (n.starts_with(':') && std::find(known.begin(), known.end(), n) == known.end())
            found = n;
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

class LogindWakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The name has its owner before the watcher starts, and the wait below ends before a test
        // body emits. A bus does not keep signals for later subscribers, so one sent too early
        // would be lost.
        ASSERT_TRUE(logind.own_name("org.freedesktop.login1"));
        device_trust::lifecycle::register_wake_observer(app, watcher);
        ASSERT_TRUE(watcher->wait_until_ready(5s));
    }

    // Members are built from top to bottom: the bus comes first because the peers and the watcher
    // need its address. They are destroyed in reverse, so the fixture lets go of the watcher and
    // the context before the log that the event callback writes to.
    PrivateBus bus;
    BusPeer logind{bus.address()};
    BusPeer impostor{bus.address()};
    EventLog log;
    std::shared_ptr<app::HeadlessContext> app = std::make_shared<app::HeadlessContext>(
        app::HeadlessContext::Options{.on_event = [this](const auto& e) { log.add(e); }});
    std::shared_ptr<LogindWakeWatcher> watcher = std::make_shared<LogindWakeWatcher>(
        LogindWakeWatcher::Options{.bus_address = bus.address()});
};

TEST_F(LogindWakeTest, EachResumeFromLogindIsOneEventWithoutPayload) {
    emit_prepare_for_sleep(logind, true);  // going to sleep: nothing
    emit_prepare_for_sleep(logind, false);
    ASSERT_TRUE(log.wait_for_count(1, 5s));
    // The wait ended at the first event; the pause gives a wrong second one, from the sleep signal
    // or a doubled resume, time to show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.events().size(), 1u) << "one resume, one event";
    emit_prepare_for_sleep(logind, false);
    ASSERT_TRUE(log.wait_for_count(2, 5s));
    std::this_thread::sleep_for(200ms);
    const auto events = log.events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "security://system-resumed");
        EXPECT_TRUE(e.payload.is_null());
    }
}

// Signals are handled in the order they reach the watcher, so once logind's own signal has
// been turned into its event, any event from the impostor's earlier ones would already be there.
TEST_F(LogindWakeTest, TheSameSignalFromAnotherSenderIsIgnored) {
    emit_prepare_for_sleep(impostor, false);
    // With both peers' names left out, the connection that remains is the watcher's.
    const std::string watcher_name =
        other_unique_name(impostor, {logind.unique_name(), impostor.unique_name()});
    ASSERT_FALSE(watcher_name.empty());
    // Sent straight to the watcher's connection, past the bus's sender match.
    emit_prepare_for_sleep(impostor, false, watcher_name.c_str());

    emit_prepare_for_sleep(logind, false);
    ASSERT_TRUE(log.wait_for_count(1, 5s));
    std::this_thread::sleep_for(200ms);
    // Had either of the impostor's signals counted, the log would hold two or three events instead
    // of one.
    EXPECT_EQ(log.events().size(), 1u);
}

TEST(LogindSender, OnlyTheCurrentOwnerOfTheNameCounts) {
    PrivateBus bus;
    BusPeer logind(bus.address());
    BusPeer other(bus.address());
    const std::string logind_name = logind.unique_name();
    EXPECT_FALSE(sent_by_name_owner(other.connection(), logind_name.c_str(),
                                    "org.freedesktop.login1"));  // nobody owns it yet
    ASSERT_TRUE(logind.own_name("org.freedesktop.login1"));
    // The sender is the same as in the first check and only the ownership has changed, so the
    // answer must come from the bus's current state.
    EXPECT_TRUE(
        sent_by_name_owner(other.connection(), logind_name.c_str(), "org.freedesktop.login1"));
    EXPECT_FALSE(sent_by_name_owner(other.connection(), other.unique_name().c_str(),
                                    "org.freedesktop.login1"));
    // A message may carry no sender at all; that must count as a mismatch.
    EXPECT_FALSE(sent_by_name_owner(other.connection(), nullptr, "org.freedesktop.login1"));
}

TEST(LogindWakeWithoutBus, NoEventsAndNoFailure) {
    auto watcher = std::make_shared<LogindWakeWatcher>(
        LogindWakeWatcher::Options{.bus_address = "unix:path=/nonexistent/brindlecove-bus"});
    int calls = 0;
    watcher->start([&] { ++calls; });
    // With no bus to connect to, the wait must answer false, and the callback must not have run.
    EXPECT_FALSE(watcher->wait_until_ready(5s));
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace brindlecove::platform::linux_layer
