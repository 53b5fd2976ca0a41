#include "platform/linux/logind_wake.hpp"

#include <memory>
#include <string_view>

#include <gio/gio.h>

#include "platform/linux/system_bus.hpp"
#include "runtime/logging/log.hpp"

namespace brindlecove::platform::linux_layer {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::platform::linux::logind_wake";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr int kOwnerQueryTimeoutMs = 2000;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};

struct Subscription {
    GDBusConnection* connection;
    const std::function<void()>* on_wake;
};

void on_prepare_for_sleep(GDBusConnection* connection, const gchar* sender, const gchar*,
                          const gchar*, const gchar*, GVariant* parameters, gpointer user_data) {
    auto* subscription = static_cast<Subscription*>(user_data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        return;
    gboolean going_to_sleep = TRUE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    if (going_to_sleep)
        return;
    if (!sent_by_name_owner(connection, sender, kLogind)) {
        runtime::logging::warn(kTarget, "ignored a resume signal from a sender that is not logind",
                               {{"sender", sender != nullptr ? sender : ""}});
        return;
    }
    (*subscription->on_wake)();
}

// A closed connection delivers nothing more, so the watch has ended; the thread stays until the
// watcher goes, as it does with a bus, to be joined there.
void on_closed(GDBusConnection*, gboolean, GError* error, gpointer) {
    runtime::logging::info(
        kTarget, "the system bus closed: resume-from-sleep events are no longer available",
        {{"error", error != nullptr ? error->message : ""}});
}

}  // namespace

bool sent_by_name_owner(GDBusConnection* connection, const char* sender, const char* name) {
    if (sender == nullptr)
        return false;
    GError* error = nullptr;
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kOwnerQueryTimeoutMs, nullptr, &error));
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string_view(owner) == sender;
}

LogindWakeWatcher::LogindWakeWatcher() : LogindWakeWatcher(Options{}) {}

LogindWakeWatcher::LogindWakeWatcher(Options options)
    : options_(std::move(options)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {}

LogindWakeWatcher::~LogindWakeWatcher() {
    if (thread_.joinable()) {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void LogindWakeWatcher::start(std::function<void()> on_wake) {
    if (thread_.joinable())
        return;
    on_wake_ = std::move(on_wake);
    thread_ = std::thread([this] { run(); });
    // The connection is made (or given up, and that logged) while start-up still runs, never
    // while the process is already ending.
    (void)wait_until_ready(options_.start_limit);
    // A thread that gave up for want of a bus is ending: join it here rather than leave it to
    // the destructor, which a watcher kept for the whole process never runs.
    bool gave_up = false;
    {
        std::lock_guard lock(mutex_);
        gave_up = ready_.has_value() && !*ready_;
    }
    if (gave_up)
        thread_.join();
}

bool LogindWakeWatcher::wait_until_ready(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ready_changed_.wait_for(lock, limit, [this] { return ready_.has_value(); });
    return ready_.value_or(false);
}

void LogindWakeWatcher::run() {
    g_main_context_push_thread_default(context_);
    auto report = [this](bool ready) {
        std::lock_guard lock(mutex_);
        ready_ = ready;
        ready_changed_.notify_all();
    };

    // Made with the watcher's context as the thread's default, so that its signals (the bus's
    // PrepareForSleep and the connection's own `closed`) are delivered on this thread.
    auto connected = connect_system_bus(options_.bus_address);
    if (!connected) {
        runtime::logging::info(kTarget, "no system bus: resume-from-sleep events are not available",
                               {{"error", connected.error()}});
        report(false);
        g_main_context_pop_thread_default(context_);
        return;
    }
    const BusConnection connection = std::move(*connected);
    // The bus going away ends the events, as if there had been no bus, and nothing else.
    const gulong closed =
        g_signal_connect(connection.get(), "closed", G_CALLBACK(&on_closed), nullptr);

    Subscription subscription{connection.get(), &on_wake_};
    // The match rule names logind; the callback still checks the sender against the name's
    // current owner, since a signal sent straight to this connection bypasses the rule.
    const guint id = g_dbus_connection_signal_subscribe(
        connection.get(), kLogind, kManagerInterface, "PrepareForSleep", kManagerPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &on_prepare_for_sleep, &subscription, nullptr);
    // The match rule reaches the bus before anything else this connection sends.
    g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
    report(true);

    g_main_loop_run(loop_);

    g_dbus_connection_signal_unsubscribe(connection.get(), id);
    g_signal_handler_disconnect(connection.get(), closed);
    g_main_context_pop_thread_default(context_);
}

}  // namespace brindlecove::platform::linux_layer
