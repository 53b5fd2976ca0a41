// A locked keyring is told to the page as a state beside an answer's words: the encrypted local
// store, whose key a locked keyring cannot take, answers its message with "locked":true, and a
// failure of the same command that is not a locked keyring answers its message alone. The driver
// runs in a headless session of its own, whose keyring is locked before it starts.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/driver_harness.hpp"

namespace brindlecove {
namespace {

using nlohmann::json;
namespace driver = testing::driver;

class LockedKeyringDriver : public ::testing::Test {
  protected:
    std::vector<std::string> flags() const {
        return {"--data-dir", (dir_.path() / "data").string(), "--config-dir",
                (dir_.path() / "config").string()};
    }

    driver::TempDir dir_{"brindlecove-locked-keyring"};
};

TEST_F(LockedKeyringDriver, TheLocalStoreSaysTheKeyringIsLockedBesideItsMessage) {
    std::string input;
    for (const json& call :
         {driver::call("secure_local_store_save", {{"namespace", "locked"}, {"value", "v"}}),
          driver::call("secure_local_store_save",
                       {{"namespace", "device_identity_key"}, {"value", "v"}})}) {
        json line = call;
        line["id"] = input.empty() ? 1 : 2;
        input += line.dump() + "\n";
    }
    const driver::Output output = driver::run(flags(), input, driver::environment(), {},
                                              driver::locked_keyring_session(dir_.path()));
    ASSERT_TRUE(driver::exited_cleanly(output.status)) << output.status;

    const std::optional<json> locked = driver::answer_opening_nothing(output, 1);
    ASSERT_TRUE(locked.has_value()) << ::testing::PrintToString(output.lines);
    EXPECT_EQ(locked->value("ok", true), false) << *locked;
    EXPECT_EQ(
        (*locked)["error"],
        (json{{"message", "secure storage write failed: the default keyring collection is locked"},
              {"locked", true}}))
        << *locked;

    const std::optional<json> refused = driver::answer_opening_nothing(output, 2);
    ASSERT_TRUE(refused.has_value()) << ::testing::PrintToString(output.lines);
    EXPECT_EQ((*refused)["error"], "reserved storage namespace") << *refused;
}

}  // namespace
}  // namespace brindlecove
