/*
 * Checks how answers from polkit become authentication outcomes and availability reports. A fake
 * authority on a private bus is given an answer, the authenticator makes its call over that bus,
 * and the tests compare the result or look at the requests the authority recorded. The last two
 * tests take away first the authority and then the bus itself, where the authenticator must still
 * return a plain result with a reason.
 */
#include "platform/linux/polkit_authenticator.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_polkit.hpp"
#include "testing/log_capture.hpp"
#include "testing/private_bus.hpp"

namespace brindlecove::platform::linux_layer {
namespace {

using testing::FakeAuthority;
using testing::PrivateBus;
using Answer = FakeAuthority::Answer;

// The bus is declared first because the other two members connect to its address. Each test gets a
// new fixture, so the authority's record of requests starts empty.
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
    // Fields left out of an answer keep their defaults, so {} means neither authorised nor
    // challenged and maps to Failed. A challenge that is still open after an interactive request
    // means nobody could ask the user, hence Unavailable.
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
        // The new answer replaces the previous one while the authenticator stays the same, so an
        // outcome remembered from an earlier case would show up as a mismatch.
        authority.answer(c.answer);
        EXPECT_EQ(authenticator.request_authentication("Sign in"), c.outcome) << c.name;
    }
}

TEST_F(PolkitAuthenticatorTest, AsksInteractivelyForItsOwnConnectionWithoutDetails) {
    authority.answer({.authorized = true});
    ASSERT_EQ(authenticator.request_authentication("a reason polkit will not show"),
              AuthOutcome::Success);
    ASSERT_TRUE(authenticator.check_availability().available);
    // Requests are recorded in call order: index 0 is the authentication request, index 1 the
    // availability check. The count of two also shows that each call asks the authority once.
    const auto received = authority.received();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& r : received) {
        EXPECT_EQ(r.subject_kind, "system-bus-name");
        // The subject must be the unique name the call came from, so polkit judges this program's
        // own connection and no other.
        EXPECT_EQ(r.subject_name, r.caller);
        EXPECT_EQ(r.action_id, "com.brindlecove.desktop.authenticate");
        // The reason text passed above must not travel along as a detail.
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
        // Set only when authentication is unavailable; the kind below is its opposite and is set
        // only when it is available.
        std::optional<std::string> reason;
        std::optional<std::string> kind;
    };
    // A challenge counts as available here although it made the request above Unavailable: this
    // check does not ask the user, so a challenge only says that a password would be wanted. The
    // two error cases share one error name, so the message text alone must tell a missing action
    // from another failure.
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
        // The kind is asked for under the same answer as the availability, so the two must agree
        // in each case.
        EXPECT_EQ(authenticator.describe_kind(), c.kind) << c.name;
    }
}

TEST(PolkitAuthenticatorWithoutPolkit, NoAuthorityOnTheBus) {
    PrivateBus bus;
    // The bus works but nobody owns polkit's name on it, which must give a different reason from
    // having no bus, as in the next test.
    PolkitAuthenticator authenticator(PolkitAuthenticator::Options{.bus_address = bus.address()});
    EXPECT_EQ(authenticator.request_authentication("r"), AuthOutcome::Unavailable);
    const auto availability = authenticator.check_availability();
    EXPECT_FALSE(availability.available);
    EXPECT_EQ(availability.reason, "No polkit authority is running on the system bus.");
}

// A computer without a system bus is how it is: logged, but not as a warning that the recent
// problems would list at every check.
TEST(PolkitAuthenticatorWithoutPolkit, NoBusAtAll) {
    // Empties the capture first, so the text taken at the end holds nothing that earlier tests
    // logged.
    testing::LogCapture::get().take();
    PolkitAuthenticator authenticator(
        PolkitAuthenticator::Options{.bus_address = "unix:path=/nonexistent/brindlecove-bus"});
    EXPECT_EQ(authenticator.request_authentication("r"), AuthOutcome::Unavailable);
    const auto availability = authenticator.check_availability();
    EXPECT_FALSE(availability.available);
    EXPECT_EQ(availability.reason,
              "No system bus is available, so polkit cannot be asked for authentication.");
    EXPECT_EQ(authenticator.describe_kind(), std::nullopt);
    // Covers the request, the availability check and the kind together: none of the three may have
    // logged a warning.
    const std::string logged = testing::LogCapture::get().take();
    EXPECT_THAT(logged, ::testing::HasSubstr("no system bus for polkit"));
    EXPECT_THAT(logged, ::testing::Not(::testing::HasSubstr(" WARN ")));
}

}  // namespace
}  // namespace brindlecove::platform::linux_layer
