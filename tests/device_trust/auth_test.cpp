// Why local authentication was not completed, in the words the page shows: one sentence for
// each outcome polkit can give, the availability asked only when no prompt could be shown.

#include "device_trust/auth.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/fake_authenticator.hpp"

namespace brindlecove::device_trust::auth {
namespace {

TEST(NotCompletedReason, SaysWhyForEachOutcome) {
    struct Case {
        AuthOutcome outcome;
        bool available;
        // Why polkit cannot be asked; empty when it can.
        std::string unavailable_reason;
        std::string reason;
    };
    const std::string no_bus =
        "No system bus is available, so polkit cannot be asked for authentication.";
    const std::string no_agent =
        "No password prompt could be shown: no polkit authentication agent is running in this "
        "desktop session. Most desktops start one themselves; start yours, then try again.";
    const Case cases[] = {
        {AuthOutcome::Cancelled, true, "",
         "The password prompt was dismissed. Try again, and enter your account password when "
         "it is asked for."},
        {AuthOutcome::Failed, true, "",
         "polkit did not allow it: the password was not accepted, or this account may not "
         "authenticate here. Try again; if it keeps failing, ask whoever looks after this "
         "computer."},
        // polkit could not be asked at all: its own reason.
        {AuthOutcome::Unavailable, false, no_bus, "No password prompt could be shown. " + no_bus},
        // polkit could be asked, but nothing in the session put the prompt up.
        {AuthOutcome::Unavailable, true, "", no_agent},
        {AuthOutcome::Unavailable, false, "", no_agent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(to_string(c.outcome)) + " " + c.unavailable_reason);
        testing::FakeAuthenticator authenticator;
        platform::AuthAvailability availability{.available = c.available};
        if (!c.unavailable_reason.empty())
            availability.reason = c.unavailable_reason;
        authenticator.set_availability(availability);
        EXPECT_EQ(not_completed_reason(authenticator, c.outcome), c.reason);
    }
}

}  // namespace
}  // namespace brindlecove::device_trust::auth
