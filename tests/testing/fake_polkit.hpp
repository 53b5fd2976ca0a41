#pragma once

// polkit's authority played on a private bus (testing/private_bus.hpp) with scripted answers to
// CheckAuthorization. Header-only, for the tests that link the Linux layers (and so GIO).
//
//   PrivateBus bus;
//   FakeAuthority authority(bus.address());
//   authority.answer({.authorized = true});

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "testing/private_bus.hpp"

namespace brindlecove::testing {

inline constexpr const char* kPolkitAuthorityXml = R"xml(
<node>
  <interface name="org.freedesktop.PolicyKit1.Authority">
    <method name="CheckAuthorization">
      <arg type="(sa{sv})" name="subject" direction="in"/>
      <arg type="s" name="action_id" direction="in"/>
      <arg type="a{ss}" name="details" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="s" name="cancellation_id" direction="in"/>
      <arg type="(bba{ss})" name="result" direction="out"/>
    </method>
  </interface>
</node>)xml";

class FakeAuthority {
  public:
    // What the fake authority answers: a result, or a D-Bus error; or, held, nothing for as
    // long as the fake lives (as while the user looks at polkit's dialog).
    struct Answer {
        bool authorized = false;
        bool challenge = false;
        std::vector<std::pair<std::string, std::string>> details;
        std::optional<std::pair<std::string, std::string>> error;  // name, message
        bool hold = false;
    };

    // One CheckAuthorization as the fake authority received it.
    struct Received {
        std::string caller;
        std::string subject_kind;
        std::string subject_name;
        std::string action_id;
        std::size_t detail_count = 0;
        guint32 flags = 0;
    };

    explicit FakeAuthority(const std::string& address) : peer_(address) {
        if (!peer_.own_name("org.freedesktop.PolicyKit1"))
            ADD_FAILURE() << "the authority's name is taken";
        peer_.serve("/org/freedesktop/PolicyKit1/Authority", kPolkitAuthorityXml,
                    [this](GDBusMethodInvocation* invocation, const gchar*, GVariant* parameters) {
                        handle(invocation, parameters);
                    });
    }

    // Held calls are answered as cancelled (on a bus that is gone, to nobody).
    ~FakeAuthority() {
        peer_.run([this] {
            for (GDBusMethodInvocation* invocation : held_)
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.PolicyKit1.Error.Cancelled", "the test ended");
        });
    }

    FakeAuthority(const FakeAuthority&) = delete;
    FakeAuthority& operator=(const FakeAuthority&) = delete;

    void answer(Answer a) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(a);
    }

    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Whether `count` calls have come within `limit`.
    bool wait_for_received(std::size_t count, std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return received_changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
    }

  private:
    void handle(GDBusMethodInvocation* invocation, GVariant* parameters) {
        Received r;
        r.caller = g_dbus_method_invocation_get_sender(invocation);
        const gchar* kind = nullptr;
        GVariant* subject_details = nullptr;
        const gchar* action = nullptr;
        GVariant* details = nullptr;
        const gchar* cancellation = nullptr;
        g_variant_get(parameters, "((&s@a{sv})&s@a{ss}u&s)", &kind, &subject_details, &action,
                      &details, &r.flags, &cancellation);
        r.subject_kind = kind;
        r.action_id = action;
        r.detail_count = g_variant_n_children(details);
        const gchar* name = nullptr;
        if (g_variant_lookup(subject_details, "name", "&s", &name))
            r.subject_name = name;
        g_variant_unref(subject_details);
        g_variant_unref(details);

        Answer a;
        {
            std::lock_guard lock(mutex_);
            received_.push_back(r);
            received_changed_.notify_all();
            a = answer_;
        }
        if (a.hold) {
            held_.push_back(invocation);  // only ever touched on the peer's thread
            return;
        }
        if (a.error) {
            g_dbus_method_invocation_return_dbus_error(invocation, a.error->first.c_str(),
                                                       a.error->second.c_str());
            return;
        }
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
        for (const auto& [key, value] : a.details)
            g_variant_builder_add(&builder, "{ss}", key.c_str(), value.c_str());
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("((bba{ss}))", a.authorized, a.challenge, &builder));
    }

    BusPeer peer_;
    mutable std::mutex mutex_;
    mutable std::condition_variable received_changed_;
    Answer answer_;
    std::vector<Received> received_;
    std::vector<GDBusMethodInvocation*> held_;
};

}  // namespace brindlecove::testing
