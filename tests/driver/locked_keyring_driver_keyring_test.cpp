// A locked keyring is told to the page as a state beside an answer's words: the encrypted local
// store, whose key a locked keyring cannot take, answers its message with "locked":true, and a
// failure of the same command that is not a locked keyring answers its message alone; so do the
// device-trust keys and the clearing of this computer's account data. The driver runs in a
// headless session of its own, whose keyring is locked before it starts (once what the test has
// it hold is stored).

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

    // The answers to `calls` (ids 1, 2, …) of a driver in a session whose keyring holds what
    // `before` stores, then is locked.
    std::vector<json> answers(const std::vector<json>& calls,
                              const driver::BeforeTheLock& before = {}) const {
        std::string input;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            json line = calls[i];
            line["id"] = static_cast<int>(i) + 1;
            input += line.dump() + "\n";
        }
        // No system bus: nothing can reach a real polkit.
        const driver::Output output = driver::run(
            flags(), input,
            driver::environment({}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}),
            {}, driver::locked_keyring_session(dir_.path(), before));
        EXPECT_TRUE(driver::exited_cleanly(output.status)) << output.status;
        std::vector<json> answered;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::optional<json> answer =
                driver::answer_opening_nothing(output, static_cast<int>(i) + 1);
            EXPECT_TRUE(answer.has_value()) << ::testing::PrintToString(output.lines);
            answered.push_back(answer.value_or(json()));
        }
        return answered;
    }

    driver::TempDir dir_{"brindlecove-locked-keyring"};
};

// What the Secret Service layer says of an item in a locked collection.
constexpr const char* kItemLocked = "the keyring collection holding the item is locked";

// {"message":…,"locked":true}
json locked(std::string message) {
    return {{"message", std::move(message)}, {"locked", true}};
}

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

// The device key, the recovery key and the protected recovery key, each made while the keyring
// was unlocked, say the keyring is locked when they cannot be read; a key not made yet says so
// when it cannot be stored (below). A failure of the same command that is not the keyring's stays
// a message.
TEST_F(LockedKeyringDriver, TheDeviceTrustKeysSayTheKeyringIsLocked) {
    const std::string read_locked = "secure storage read failed: " + std::string(kItemLocked);
    const json signed_message = {{"messageBase64", "YWJj"}};
    const std::vector<json> made =
        answers({driver::call("device_key_public_command"),
                 driver::call("device_key_sign_command", {{"challengeBase64", "YWJj"}}),
                 driver::call("device_key_sign_command", {{"challengeBase64", "not base64!"}}),
                 driver::call("security_recovery_get_or_create_key"),
                 driver::call("security_hardened_recovery_get_or_create_key"),
                 driver::call("security_hardened_recovery_sign", signed_message),
                 driver::call("security_hardened_recovery_delete_key")},
                {.calls = {driver::call("device_key_public_command"),
                           driver::call("security_recovery_get_or_create_key"),
                           driver::call("security_hardened_recovery_get_or_create_key")}});
    ASSERT_EQ(made.size(), 7u);
    for (const json& answer : made)
        EXPECT_EQ(answer.value("ok", true), false) << answer;
    EXPECT_EQ(made[0]["error"], locked(read_locked));
    EXPECT_EQ(made[1]["error"], locked(read_locked));
    EXPECT_EQ(made[2]["error"], "the challenge from Brindlecove Cloud was not valid base64");
    EXPECT_EQ(made[3]["error"], locked(read_locked));
    const std::string hardened_search = "keyring search for the hardened recovery key failed: ";
    EXPECT_EQ(made[4]["error"], locked(hardened_search + read_locked));
    EXPECT_EQ(made[5]["error"], locked(hardened_search + read_locked));
    EXPECT_EQ(made[6]["error"], locked(hardened_search + read_locked));
}

TEST_F(LockedKeyringDriver, ADeviceTrustKeyNotMadeYetSaysTheKeyringIsLockedWhenItCannotBeStored) {
    constexpr const char* kCollectionLocked =
        "secure storage write failed: the default keyring collection is locked";
    const std::vector<json> none =
        answers({driver::call("device_key_public_command"),
                 driver::call("security_recovery_get_or_create_key"),
                 driver::call("security_hardened_recovery_get_or_create_key")});
    ASSERT_EQ(none.size(), 3u);
    EXPECT_EQ(none[0]["error"], locked(kCollectionLocked)) << none[0];
    EXPECT_EQ(none[1]["error"], locked(kCollectionLocked)) << none[1];
    EXPECT_EQ(none[2]["error"],
              locked("storing the hardened recovery key failed: " + std::string(kCollectionLocked)))
        << none[2];
}

// Clearing the account data with the sign-ins kept in a locked keyring: every step that could not
// remove one says the keyring is locked beside its message, and a step that failed otherwise
// stays a message.
TEST_F(LockedKeyringDriver, ClearingTheAccountDataSaysWhichStepsMetTheKeyringLocked) {
    std::filesystem::create_directories(dir_.path() / "data" / "publishing_jobs.json");
    const std::vector<json> cleared =
        answers({driver::call("local_account_data_clear", {{"identityIds", {"Artist 1"}}})},
                {.items = {{"com.brindlecove.desktop.youtube", "oauth_tokens", "{}"},
                           {"com.brindlecove.desktop.tiktok", "oauth_tokens", "{}"},
                           {"com.brindlecove.desktop.instagram", "oauth_tokens", "{}"},
                           {"com.brindlecove.desktop.facebook", "oauth_tokens", "{}"},
                           {"com.brindlecove.desktop.facebook_personal", "oauth_tokens", "{}"},
                           {"com.brindlecove.desktop.threads", "oauth_tokens", "{}"},
                           {"com.brindlecove.desktop.x", "oauth_tokens", "{}"},
                           {"com.brindlecove.desktop.spotify", "oauth_tokens", "{}"},
                           {"com.brindlecove.desktop.linkedin", "oauth_tokens", "{}"},
                           {"com.brindlecove.desktop.spotify_artist_session", "artist1", "{}"}}});
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].value("ok", false), true) << cleared[0];
    const std::string removal = "secure storage delete failed: " + std::string(kItemLocked);
    json expected = json::array();
    for (const char* id : {"facebook", "instagram", "threads", "youtube", "tiktok", "x", "spotify"})
        expected.push_back({{"connectorId", id}, {"error", locked(removal)}});
    expected.push_back({{"connectorId", "facebook_personal_token"},
                        {"error", locked("Other(\"" + removal + "\")")}});
    expected.push_back({{"connectorId", "spotify_artist_session"},
                        {"error", locked("Other(\"secure storage read failed: " +
                                         std::string(kItemLocked) + "\")")}});
    expected.push_back({{"connectorId", "publishing_jobs"},
                        {"error", "failed to remove publish jobs file: Is a directory"}});
    EXPECT_EQ(cleared[0]["value"], expected) << cleared[0].dump(2);
}

}  // namespace
}  // namespace brindlecove
