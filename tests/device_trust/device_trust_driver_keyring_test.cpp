// End-to-end checks of the device-trust commands through the headless command driver: the
// real Secret Service of the private session, and no system bus, so polkit cannot be asked
// (but for the system bus that goes away, a private bus of the test's own).

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "support/base64.hpp"
#include "testing/driver_harness.hpp"
#include "testing/fake_polkit.hpp"
#include "testing/keyring_limit.hpp"
#include "testing/lock_holder.hpp"
#include "testing/p256_verify.hpp"
#include "testing/secrets_scan.hpp"

namespace {

namespace fs = std::filesystem;
using brindlecove::testing::driver::call;
using brindlecove::testing::driver::error;
using brindlecove::testing::driver::TempDir;
using brindlecove::testing::driver::value;
using nlohmann::json;

constexpr const char* kNoSystemBus =
    "No system bus is available, so polkit cannot be asked for authentication.";

// Runs the driver over `calls` (ids 0, 1, …) and answers each call's answer line by id. The
// system bus is pointed nowhere, so nothing can reach a real polkit or logind.
std::map<int, json> run_driver(const std::vector<std::string>& flags,
                               const std::vector<json>& calls) {
    return brindlecove::testing::driver::run_driver<json>(
        flags, calls,
        brindlecove::testing::driver::environment(
            {}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system-bus"},
                 {"WEB_APP_URL", "https://app.example.com//"}}));
}

bool verifies(const json& public_key, std::string_view message, const json& signature) {
    return brindlecove::testing::verify_p256_sha256(
        *brindlecove::support::base64::decode(public_key.get<std::string>()),
        brindlecove::testing::bytes_of(std::string(message)),
        *brindlecove::support::base64::decode(signature.get<std::string>()));
}

class DeviceTrustDriverTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The hardened key lives in the session's keyring, not in the folder.
        (void)keyring.clear({kHardenedService, "p256_private_key"});
    }

    std::vector<std::string> flags() const {
        return {"--data-dir", (dir_ / "data").string(), "--config-dir", (dir_ / "config").string()};
    }

    // The secrets of the run (the pairing token, the hardened private key) in no log file, no
    // diagnostics export and no error text of `runs`.
    void expect_no_secret_leaked(std::vector<std::string> secrets,
                                 const std::vector<std::map<int, json>>& runs) const {
        brindlecove::testing::SecretScan scan{.data_dir = dir_ / "data",
                                              .secrets = std::move(secrets)};
        for (const auto& answers : runs)
            for (const auto& [id, answer] : answers)
                if (answer.contains("error"))
                    scan.texts.push_back(answer["error"].dump());
        brindlecove::testing::expect_no_secret_leaked(scan);
    }

    static constexpr const char* kHardenedService =
        "com.brindlecove.desktop.recovery-key.hardened.v1";
    TempDir dir_{"brindlecove-device-trust-e2e"};
    brindlecove::platform::linux_layer::SecretServiceBackend keyring{
        brindlecove::testing::kKeyringLimit};
};

TEST_F(DeviceTrustDriverTest, DeviceIdentityKeyAndPairingCodes) {
    const std::string challenge =
        brindlecove::support::base64::encode(std::string_view("fixed cloud challenge"));
    const auto answers = run_driver(
        flags(), {call("device_key_sign_command", {{"challengeBase64", challenge}}),
                  call("device_key_public_command"), call("device_key_public_command"),
                  call("device_key_sign_command", {{"challengeBase64", challenge}}),
                  call("device_key_sign_command", {{"challengeBase64", " " + challenge + "\n"}}),
                  call("device_key_sign_command", {{"challengeBase64", "not base64"}}),
                  call("web_login_create_challenge"),
                  call("web_login_cancel_challenge", {{"challengeId", "someone else's"}})});

    EXPECT_EQ(error(answers, 0), "this device has no identity key yet. Start the setup again.");
    const json& key = value(answers, 1);
    EXPECT_EQ(value(answers, 2), key);
    const json& signature = value(answers, 3);
    EXPECT_EQ(value(answers, 4), signature);
    EXPECT_TRUE(verifies(key, "fixed cloud challenge", signature));
    EXPECT_EQ(error(answers, 5), "the challenge from Brindlecove Cloud was not valid base64");

    const json& pairing = value(answers, 6);
    EXPECT_TRUE(
        pairing["qrPayload"].get<std::string>().starts_with("https://app.example.com/pair?t="));
    EXPECT_EQ(pairing["status"], "pending");
    EXPECT_TRUE(value(answers, 7).is_null());

    // A later run finds the same key in the encrypted local store.
    const auto again =
        run_driver(flags(), {call("device_key_public_command"),
                             call("device_key_sign_command", {{"challengeBase64", challenge}})});
    EXPECT_EQ(value(again, 0), key);
    EXPECT_EQ(value(again, 1), signature);

    const std::string payload = pairing["qrPayload"].get<std::string>();
    expect_no_secret_leaked({payload.substr(payload.find("t=") + 2)}, {answers, again});
}

TEST_F(DeviceTrustDriverTest, RecoveryKeysCreateReportRefuseToSignAndDelete) {
    const auto created = run_driver(
        flags(), {call("security_recovery_key_exists"), call("security_recovery_get_or_create_key"),
                  call("security_hardened_recovery_get_or_create_key")});
    EXPECT_EQ(value(created, 0), false);
    const json& recovery = value(created, 1);
    EXPECT_EQ(recovery["publicKeyBase64"].get<std::string>().size(), 88u);
    const json& hardened = value(created, 2);
    EXPECT_EQ(hardened["protectionType"], "keychain_user_presence_wrapped_p256");
    EXPECT_NE(hardened["publicKeyBase64"], recovery["publicKeyBase64"]);
    auto stored = keyring.lookup({kHardenedService, "p256_private_key"});
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->has_value());
    const std::string hardened_private_key = **stored;

    const auto used = run_driver(
        flags(), {call("security_recovery_key_exists"), call("security_recovery_get_or_create_key"),
                  call("security_hardened_recovery_get_or_create_key"),
                  call("security_hardened_recovery_key_exists"),
                  call("security_recovery_sign", {{"messageBase64", "YWJj"}}),
                  call("security_recovery_sign", {{"messageBase64", "YWI"}}),
                  call("security_hardened_recovery_sign", {{"messageBase64", "YWJj"}}),
                  call("security_hardened_recovery_sign", {{"messageBase64", "YWI"}}),
                  call("security_request_authentication", {{"reason", "Confirm"}}),
                  call("security_check_auth_available")});
    EXPECT_EQ(value(used, 0), true);
    EXPECT_EQ(value(used, 1), recovery);
    EXPECT_EQ(value(used, 2), hardened);
    EXPECT_EQ(value(used, 3), true);
    // Without polkit no signature is made.
    EXPECT_EQ(error(used, 4),
              "Local authentication was not completed. No password prompt could be shown. " +
                  std::string(kNoSystemBus));
    EXPECT_EQ(error(used, 5), "Invalid padding");
    EXPECT_EQ(error(used, 6),
              "signing failed, or local authentication was not completed: No password prompt "
              "could be shown. " +
                  std::string(kNoSystemBus));
    EXPECT_EQ(error(used, 7), "Invalid padding");
    EXPECT_EQ(value(used, 8), "unavailable");
    EXPECT_EQ(value(used, 9), json({{"available", false}, {"reason", kNoSystemBus}}));

    const auto deleted = run_driver(flags(), {call("security_recovery_delete_key"),
                                              call("security_hardened_recovery_delete_key")});
    EXPECT_TRUE(value(deleted, 0).is_null());
    EXPECT_TRUE(value(deleted, 1).is_null());
    const auto after = run_driver(flags(), {call("security_recovery_key_exists"),
                                            call("security_hardened_recovery_key_exists"),
                                            call("security_hardened_recovery_delete_key")});
    EXPECT_EQ(value(after, 0), false);
    EXPECT_EQ(value(after, 1), false);
    EXPECT_TRUE(value(after, 2).is_null());
    expect_no_secret_leaked({hardened_private_key}, {created, used, deleted, after});
}

// The lock files of key creation as a copy or a restore leaves them (0644), each opened by
// another user while it could and held shared: every command answers, each key is made, and
// each lock file is a fresh private one (as another user, when the test runs as root).
TEST_F(DeviceTrustDriverTest, LockFilesOthersHoldAreReplacedAndNeverWaitedOn) {
    const fs::path data = dir_ / "data";
    // The recovery keys are made here, so their locks are taken; the local store's key may be
    // in the session's keyring already, which takes no lock.
    const std::vector<fs::path> taken = {data / ".hardened_recovery_key.lock",
                                         data / "secure_store" / ".recovery_computer_key.lock"};
    std::vector<fs::path> lock_files = taken;
    lock_files.push_back(data / "secure_store" / ".key.lock");
    fs::create_directories(data / "secure_store");
    fs::permissions(data, fs::perms::owner_all);
    fs::permissions(data / "secure_store", fs::perms::owner_all);
    std::vector<std::unique_ptr<brindlecove::testing::LockHolder>> holders;
    for (const fs::path& file : lock_files) {
        std::ofstream{file};
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
        holders.push_back(std::make_unique<brindlecove::testing::LockHolder>(
            file, brindlecove::testing::LockHolder::Kind::shared,
            ::geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt));
        ASSERT_TRUE(holders.back()->holding());
    }

    const auto answers = run_driver(
        flags(), {call("security_recovery_get_or_create_key"),
                  call("security_hardened_recovery_get_or_create_key"),
                  call("secure_local_store_save",
                       {{"namespace", "cloud_auth_session"}, {"value", "a session"}}),
                  call("secure_local_store_load", {{"namespace", "cloud_auth_session"}})});

    EXPECT_EQ(value(answers, 0)["publicKeyBase64"].get<std::string>().size(), 88u);
    EXPECT_EQ(value(answers, 1)["protectionType"], "keychain_user_presence_wrapped_p256");
    EXPECT_TRUE(value(answers, 2).is_null());
    EXPECT_EQ(value(answers, 3), "a session");
    for (const fs::path& file : taken) {
        struct stat info {};
        ASSERT_EQ(::lstat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
    }
}

TEST_F(DeviceTrustDriverTest, PlatformSelfCheckWithTheSessionKeyring) {
    const auto answers = run_driver(flags(), {call("platform_self_check")});
    EXPECT_EQ(value(answers, 0).dump(),
              json::parse(R"({"os":"linux","biometricsAvailable":false,"biometricsKind":null,)"
                          R"("biometricsReason":")" +
                          std::string(kNoSystemBus) +
                          R"(","secureStore":{"passed":true,"error":null},"filesNotPrivate":null})")
                  .dump());
    auto left = keyring.lookup(
        {"com.brindlecove.desktop.platform-self-check", "platform-self-check-disposable-account"});
    ASSERT_TRUE(left) << left.error().description;
    EXPECT_FALSE(left->has_value());
    expect_no_secret_leaked({}, {answers});
}

// The system bus going away (stopped, restarted) ends wake events and local authentication as
// if there had been no system bus, and nothing else: the driver goes on answering and exits
// cleanly. A private bus stands in for the system's, with polkit played on it: in one run the
// bus stops with nothing asked of polkit (only the wake watcher holds it), in the other while a
// request for authentication waits for the user.
TEST_F(DeviceTrustDriverTest, OutlivesASystemBusThatStops) {
    using namespace std::chrono_literals;
    for (const bool request_waiting : {false, true}) {
        SCOPED_TRACE(request_waiting ? "a request waiting" : "nothing asked");
        brindlecove::testing::PrivateBus bus;
        brindlecove::testing::FakeAuthority authority(bus.address());
        authority.answer({.challenge = true});
        const fs::path data = dir_ / (request_waiting ? "waiting" : "idle");
        std::vector<json> answers;
        {
            brindlecove::testing::driver::Conversation driver(
                {"--data-dir", data.string(), "--config-dir", (dir_ / "config").string()},
                brindlecove::testing::driver::environment(
                    {}, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}}));
            answers.push_back(driver.call(0, "device_platform_command"));
            EXPECT_EQ(answers.back()["value"], "desktop");
            if (request_waiting) {
                answers.push_back(driver.call(1, "security_check_auth_available"));
                EXPECT_EQ(answers.back()["value"]["available"], true) << answers.back();
                authority.answer({.hold = true});
                driver.send(2, "security_request_authentication", {{"reason", "Confirm"}});
                ASSERT_TRUE(authority.wait_for_received(2, 30s));
            }

            bus.stop();
            if (request_waiting) {
                answers.push_back(driver.answer(2));
                EXPECT_EQ(answers.back()["value"], "unavailable") << answers.back();
            }
            // The wake watcher says once that its events have ended.
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (brindlecove::testing::driver::log_text(data).find(
                       "the system bus closed: resume-from-sleep events are no longer "
                       "available") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            ASSERT_NE(brindlecove::testing::driver::log_text(data).find("the system bus closed"),
                      std::string::npos)
                << "the driver did not outlive the bus";

            answers.push_back(driver.call(3, "security_check_auth_available"));
            EXPECT_EQ(answers.back()["value"],
                      json({{"available", false}, {"reason", kNoSystemBus}}));
            answers.push_back(
                driver.call(4, "security_request_authentication", {{"reason", "Confirm"}}));
            EXPECT_EQ(answers.back()["value"], "unavailable");
            answers.push_back(driver.call(5, "device_platform_command"));
            EXPECT_EQ(answers.back()["value"], "desktop");
        }  // the driver exits with 0 once its input is closed

        brindlecove::testing::SecretScan scan{.data_dir = data, .secrets = {}};
        for (const auto& answer : answers)
            scan.texts.push_back(answer.dump());
        brindlecove::testing::expect_no_secret_leaked(scan);
    }
}

}  // namespace
