#pragma once

// Test scaffolding for the D-Bus layers: a private dbus-daemon of our own (so a test can play
// logind or polkit without touching the real system bus), and connections to it served by a
// thread of their own. Header-only: only tests that link the Linux layers (and so GIO) use it.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gio/gio.h>

namespace brindlecove::testing {

class PrivateBus {
  public:
    PrivateBus() {
        const char* argv[] = {"dbus-daemon", "--session",         "--nofork",
                              "--nopidfile", "--print-address=1", nullptr};
        gint out_fd = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(
                nullptr, const_cast<gchar**>(argv), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                nullptr, &pid_, nullptr, &out_fd, nullptr, &error)) {
            std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("could not start dbus-daemon: " + message);
        }
        std::FILE* out = ::fdopen(out_fd, "r");
        char line[1024] = {};
        if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr)
            throw std::runtime_error("dbus-daemon printed no address");
        std::fclose(out);
        address_ = line;
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
            address_.pop_back();
    }

    ~PrivateBus() { stop(); }

    // Ends the bus daemon, and with it every connection to the bus, as a system whose bus goes
    // away does.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
            pid_ = 0;
        }
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

  private:
    GPid pid_ = 0;
    std::string address_;
};

// A connection to a bus whose incoming calls are served on a thread of its own.
class BusPeer {
  public:
    explicit BusPeer(const std::string& address)
        : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        run([&] {
            GError* error = nullptr;
            connection_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            if (error != nullptr)
                g_error_free(error);
        });
        if (connection_ == nullptr)
            throw std::runtime_error("could not connect to the private bus");
    }

    ~BusPeer() {
        run([&] {
            if (registration_ != 0)
                g_dbus_connection_unregister_object(connection_, registration_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        });
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;

    // Runs `work` on the peer's thread and waits for it. GLib hands the job over under locks of
    // its own, which ThreadSanitizer does not see; the job's own atomic and mutex carry the
    // order both ways where it can see it.
    void run(const std::function<void()>& work) {
        struct Job {
            const std::function<void()>* work = nullptr;
            std::atomic<bool> posted{false};
            std::mutex mutex;
            std::condition_variable finished;
            bool done = false;
        } job;
        job.work = &work;
        job.posted.store(true, std::memory_order_release);
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                (void)j->posted.load(std::memory_order_acquire);
                (*j->work)();
                // Notified under the lock: the job lives on the waiting thread's stack.
                std::lock_guard lock(j->mutex);
                j->done = true;
                j->finished.notify_one();
                return G_SOURCE_REMOVE;
            },
            &job);
        std::unique_lock lock(job.mutex);
        job.finished.wait(lock, [&] { return job.done; });
    }

    GDBusConnection* connection() const { return connection_; }
    std::string unique_name() const { return g_dbus_connection_get_unique_name(connection_); }

    // Takes a well-known name; true when this connection became its primary owner.
    bool own_name(const std::string& name) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr) {
            g_error_free(error);
            return false;
        }
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        return result == 1;
    }

    // Serves one object on the peer's thread; `handler` answers each method call.
    using Handler = std::function<void(GDBusMethodInvocation*, const gchar* method, GVariant*)>;
    void serve(const std::string& path, const std::string& introspection_xml, Handler handler) {
        handler_ = std::move(handler);
        run([&] {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml.c_str(), nullptr);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                    static_cast<BusPeer*>(self)->handler_(invocation, method, parameters);
                },
                nullptr,
                nullptr,
                {}};
            registration_ = g_dbus_connection_register_object(
                connection_, path.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
        });
    }

  private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    Handler handler_;
};

}  // namespace brindlecove::testing
