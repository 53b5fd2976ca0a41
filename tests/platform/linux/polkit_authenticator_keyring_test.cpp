#include "platform/linux/polkit_authenticator.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/private_bus.hpp"

namespace brindlecove::platform::linux_layer {
namespace {

using testing::BusPeer;
using testing::PrivateBus;

constexpr const char* kAuthorityXml = R"xml(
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

// What the fake authority answers: a result, or a D-Bus error.
struct Answer {
    bool authorized = false;
    bool challenge = false;
    std::vector<std::pair<std::string, std::string>> details;
    std::optional<std::pair<std::string, std::string>> error;  // name, message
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

// Plays polkit's authority on a private bus with scripted answers.
class FakeAuthority {
  public:
    explicit FakeAuthority(const std::string& address) : peer_(address) {
        EXPECT_TRUE(peer_.own_name("org.freedesktop.PolicyKit1"));
        peer_.serve("/org/freedesktop/PolicyKit1/Authority", kAuthorityXml,
                    [this](GDBusMethodInvocation* invocation, const gchar*, GVariant* parameters) {
                        handle(invocation, parameters);
                    });
    }

    void answer(Answer a) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(a);
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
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
            a = answer_;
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
    Answer answer_;
    std::vector<Received> received_;
};

class PolkitAuthenticatorTest : public ::testing::Test {
  protected:
    PrivateBus bus;
    FakeAuthority authority{bus.address()};
    PolkitAuthenticator authenticator{PolkitAuthenticator::Options{.bus_address = bus.address()}};
};

TEST_F(PolkitAuthenticatorTest, RepliesMapToOutcomes) {
    struct Case {
        std::string name;
        Answer answer;
        AuthOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"authorised", {.authorized = true}, AuthOutcome::Success},
        {"dialog dismissed", {.details = {{"polkit.dismissed", "true"}}}, AuthOutcome::Cancelled},
        {"not authorised", {}, AuthOutcome::Failed},
        {"no agent to ask", {.challenge = true}, AuthOutcome::Unavailable},
        {"check cancelled",
         {.error = std::pair<std::string, std::string>{"org.freedesktop.PolicyKit1.Error.Cancelled",
                                                       "cancelled"}},
         AuthOutcome::Cancelled},
        {"action not installed",
         {.error =
              std::pair<std::string, std::string>{
                  "org.freedesktop.PolicyKit1.Error.Failed",
                  "Action com.brindlecove.desktop.authenticate is not registered"}},
         AuthOutcome::Unavailable},
    };
    for (const auto& c : cases) {
        authority.answer(c.answer);
        EXPECT_EQ(authenticator.request_authentication("Sign in"), c.outcome) << c.name;
    }
}

TEST_F(PolkitAuthenticatorTest, AsksInteractivelyForItsOwnConnectionWithoutDetails) {
    authority.answer({.authorized = true});
    ASSERT_EQ(authenticator.request_authentication("a reason polkit will not show"),
              AuthOutcome::Success);
    ASSERT_TRUE(authenticator.check_availability().available);
    const auto received = authority.received();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& r : received) {
        EXPECT_EQ(r.subject_kind, "system-bus-name");
        EXPECT_EQ(r.subject_name, r.caller);
        EXPECT_EQ(r.action_id, "com.brindlecove.desktop.authenticate");
        EXPECT_EQ(r.detail_count, 0u);
    }
    EXPECT_EQ(received[0].flags, 1u);  // the request may ask the user
    EXPECT_EQ(received[1].flags, 0u);  // the availability check never does
}

TEST_F(PolkitAuthenticatorTest, Availability) {
    struct Case {
        std::string name;
        Answer answer;
        bool available;
        std::optional<std::string> reason;
        std::optional<std::string> kind;
    };
    const std::vector<Case> cases = {
        {"authentication would be asked",
         {.challenge = true},
         true,
         std::nullopt,
         "Account password"},
        {"already allowed", {.authorized = true}, true, std::nullopt, "Account password"},
        {"refused for this session",
         {},
         false,
         "polkit does not allow this session to authenticate.",
         std::nullopt},
        {"action not installed",
         {.error =
              std::pair<std::string, std::string>{
                  "org.freedesktop.PolicyKit1.Error.Failed",
                  "Action com.brindlecove.desktop.authenticate is not registered"}},
         false,
         "The authentication action com.brindlecove.desktop.authenticate is not installed.",
         std::nullopt},
        {"other polkit failure",
         {.error = std::pair<std::string, std::string>{"org.freedesktop.PolicyKit1.Error.Failed",
                                                       "something else"}},
         false,
         "System authentication is not available right now.",
         std::nullopt},
    };
    for (const auto& c : cases) {
        authority.answer(c.answer);
        const auto availability = authenticator.check_availability();
        EXPECT_EQ(availability.available, c.available) << c.name;
        EXPECT_EQ(availability.reason, c.reason) << c.name;
        EXPECT_EQ(authenticator.describe_kind(), c.kind) << c.name;
    }
}

TEST(PolkitAuthenticatorWithoutPolkit, NoAuthorityOnTheBus) {
    PrivateBus bus;
    PolkitAuthenticator authenticator(PolkitAuthenticator::Options{.bus_address = bus.address()});
    EXPECT_EQ(authenticator.request_authentication("r"), AuthOutcome::Unavailable);
    const auto availability = authenticator.check_availability();
    EXPECT_FALSE(availability.available);
    EXPECT_EQ(availability.reason, "No polkit authority is running on the system bus.");
}

TEST(PolkitAuthenticatorWithoutPolkit, NoBusAtAll) {
    PolkitAuthenticator authenticator(
        PolkitAuthenticator::Options{.bus_address = "unix:path=/nonexistent/brindlecove-bus"});
    EXPECT_EQ(authenticator.request_authentication("r"), AuthOutcome::Unavailable);
    const auto availability = authenticator.check_availability();
    EXPECT_FALSE(availability.available);
    EXPECT_EQ(availability.reason,
              "No system bus is available, so polkit cannot be asked for authentication.");
    EXPECT_EQ(authenticator.describe_kind(), std::nullopt);
}

}  // namespace
}  // namespace brindlecove::platform::linux_layer
