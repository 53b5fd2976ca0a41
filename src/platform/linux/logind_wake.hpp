#pragma once

// Resume notifications from systemd-logind: its PrepareForSleep signal with the value false,
// sent once the system has woken up. A signal counts only when its sender is, at that moment,
// the owner of the name org.freedesktop.login1; anyone else on the bus may send a signal of
// the same shape. Without a system bus there are no notifications; that is logged once. A bus
// that goes away later ends them the same way (logged once too), and nothing else.
//
// The watcher runs its own thread and main context, so it needs no event loop of the caller's.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/wake_watcher.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;

namespace brindlecove::platform::linux_layer {

// Whether `sender` (a unique name) owns `name` on the bus of `connection` right now. Blocks for
// one call to the bus.
bool sent_by_name_owner(GDBusConnection* connection, const char* sender, const char* name);

class LogindWakeWatcher final : public WakeWatcher {
  public:
    struct Options {
        // The bus logind is on; none: the system bus.
        std::optional<std::string> bus_address;
        // How long start() waits for the watcher to subscribe or give up.
        std::chrono::milliseconds start_limit = std::chrono::seconds(2);
    };

    LogindWakeWatcher();
    explicit LogindWakeWatcher(Options options);
    // Stops watching and joins the thread.
    ~LogindWakeWatcher() override;

    // Starts the watcher's thread and returns once it is subscribed or has given up for want of
    // a bus (its thread then joined), or after the start limit.
    void start(std::function<void()> on_wake) override;

    // Waits until the watcher is subscribed (true) or has given up for want of a bus (false).
    bool wait_until_ready(std::chrono::milliseconds limit);

  private:
    void run();

    Options options_;
    std::function<void()> on_wake_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_changed_;
    std::optional<bool> ready_;
    std::thread thread_;
};

}  // namespace brindlecove::platform::linux_layer
