// End-to-end checks of the device-trust commands through the headless command driver: the
// real Secret Service of the private session, and no system bus, so polkit cannot be asked.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service.hpp"
#include "support/base64.hpp"
#include "support/p256_verify.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNoSystemBus =
    "No system bus is available, so polkit cannot be asked for authentication.";

// The driver of the same build: <build>/tools/brindlecove-driver beside <build>/tests/.
fs::path driver_path() {
    // Starts from the running test program, not from the working folder: dropping the file name
    // and then the tests folder leaves the build folder.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
           "brindlecove-driver";
}

json call(std::string command, json args = json::object()) {
    return {{"cmd", std::move(command)}, {"args", std::move(args)}};
}

// Runs the driver over `calls` (ids 0, 1, …) and answers each call's answer line by id.
std::map<int, json> run_driver(const std::vector<std::string>& flags,
                               const std::vector<json>& calls) {
    const fs::path driver = driver_path();
    // The checks in this function are EXPECT ones, because a failing ASSERT returns without a
    // value and so cannot stand in a function that returns one.
    EXPECT_TRUE(fs::exists(driver)) << "build the brindlecove-driver target first: " << driver;
    std::string input;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        json line = calls[i];
        line["id"] = static_cast<int>(i);
        input += line.dump() + "\n";
    }
    // The system bus is pointed nowhere, so nothing can reach a real polkit or logind.
    std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system-bus",
                                    "WEB_APP_URL=https://app.example.com//"};
    // Inherited copies of the two variables set above are left out, because with two entries of
    // one name it would be open which one the driver reads.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("DBUS_SYSTEM_BUS_ADDRESS=") && !entry.starts_with("WEB_APP_URL="))
            env.push_back(entry);
    }
    // These pointers lead into the strings of env, so env must not change or go away before the
    // spawn. The list ends with a null pointer, as posix_spawn requires; argv below is built the
    // same way.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {driver.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Both pipes close on exec, and only the copies made on standard input and output stay open in
    // the driver. Otherwise it would hold the write end of its own input and never see that input
    // end.
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // A write may take only part of the input, so the next one goes on from done. Everything is
    // sent before any answer is read, so the calls must stay few enough for the answers to fit in
    // the pipe meanwhile.
    for (std::size_t done = 0; done < input.size();) {
        const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    std::string output;
    char buffer[65536];
    // Reads until the driver has closed its output. The loop can end only because the parent's own
    // copy of the write end was closed above.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    // This start value does not count as a normal exit, so a failed waitpid fails the check below.
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::map<int, json> answers;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // A line that is not JSON gives a discarded value instead of an exception and is passed
        // over, as is an object without an id.
        const auto object = json::parse(line, nullptr, false);
        if (object.is_object() && object.contains("id"))
            answers[object["id"].get<int>()] = object;
    }
    EXPECT_EQ(answers.size(), calls.size());
    return answers;
}

// Returns a reference into answers, so the map must outlive it. For an id without an answer, at
// throws and the test fails.
const json& value(const std::map<int, json>& answers, int id) {
    const json& answer = answers.at(id);
    EXPECT_EQ(answer["ok"], true) << answer;
    return answer["value"];
}

const json& error(const std::map<int, json>& answers, int id) {
    const json& answer = answers.at(id);
    EXPECT_EQ(answer["ok"], false) << answer;
    return answer["error"];
}

// Both values are decoded without a check, so pass only base64 taken from successful answers.
bool verifies(const json& public_key, std::string_view message, const json& signature) {
    return brindlecove::testing::verify_p256_sha256(
        *brindlecove::support::base64::decode(public_key.get<std::string>()),
        brindlecove::testing::bytes_of(std::string(message)),
        *brindlecove::support::base64::decode(signature.get<std::string>()));
}

// Each test gets new data and config folders, but the keyring belongs to the session and outlasts
// the test, which is why the hardened key is cleared separately.
class DeviceTrustDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/brindlecove-device-trust-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The hardened key lives in the session's keyring, not in the folder.
        (void)keyring.clear({kHardenedService, "p256_private_key"});
        fs::remove_all(dir_);
    }

    // The folders stay the same within a test, so a later driver process finds what an earlier one
    // stored.
    std::vector<std::string> flags() const {
        return {"--data-dir", (dir_ / "data").string(), "--config-dir", (dir_ / "config").string()};
    }

    static constexpr const char* kHardenedService =
        "com.brindlecove.desktop.recovery-key.hardened.v1";
    fs::path dir_;
    brindlecove::platform::linux_layer::SecretServiceBackend keyring;
};

TEST_F(DeviceTrustDriverTest, DeviceIdentityKeyAndPairingCodes) {
    const std::string challenge =
        brindlecove::support::base64::encode(std::string_view("fixed cloud challenge"));
    // The order of the calls matters: the first signing comes before any key exists and fails, the
    // public key call then makes one, and the same signing succeeds afterwards.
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
    // White space around the challenge is ignored. Equal signatures also show that signing is
    // repeatable for one key and message, where ECDSA with a random nonce would differ each time.
    EXPECT_EQ(value(answers, 4), signature);
    EXPECT_TRUE(verifies(key, "fixed cloud challenge", signature));
    EXPECT_EQ(error(answers, 5), "the challenge from Brindlecove Cloud was not valid base64");

    const json& pairing = value(answers, 6);
    // WEB_APP_URL was given with two slashes at its end, and neither is doubled into this address.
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
}

TEST_F(DeviceTrustDriverTest, RecoveryKeysCreateReportRefuseToSignAndDelete) {
    const auto created = run_driver(
        flags(), {call("security_recovery_key_exists"), call("security_recovery_get_or_create_key"),
                  call("security_hardened_recovery_get_or_create_key")});
    EXPECT_EQ(value(created, 0), false);
    const json& recovery = value(created, 1);
    // 88 characters of base64 stand for 64 to 66 bytes, which suits the 65 of an uncompressed
    // P-256 point.
    EXPECT_EQ(recovery["publicKeyBase64"].get<std::string>().size(), 88u);
    const json& hardened = value(created, 2);
    EXPECT_EQ(hardened["protectionType"], "keychain_user_presence_wrapped_p256");
    EXPECT_NE(hardened["publicKeyBase64"], recovery["publicKeyBase64"]);
    auto stored = keyring.lookup({kHardenedService, "p256_private_key"});
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->has_value());

    // A second driver process must report the same keys. YWJj is "abc"; YWI is "ab" without its
    // closing "=", which the decoder refuses.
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
    EXPECT_EQ(error(used, 4), "Local authentication was not completed.");
    // The bad message is reported although authentication is unavailable too, so the decoding
    // comes first.
    EXPECT_EQ(error(used, 5), "Invalid padding");
    EXPECT_EQ(error(used, 6),
              "signing failed, or local authentication was not completed: local authentication "
              "is not available");
    EXPECT_EQ(error(used, 7), "Invalid padding");
    EXPECT_EQ(value(used, 8), "unavailable");
    EXPECT_EQ(value(used, 9), json({{"available", false}, {"reason", kNoSystemBus}}));

    const auto deleted = run_driver(flags(), {call("security_recovery_delete_key"),
                                              call("security_hardened_recovery_delete_key")});
    EXPECT_TRUE(value(deleted, 0).is_null());
    EXPECT_TRUE(value(deleted, 1).is_null());
    // Asked in a new process, so the keys must be gone from where they were stored, not just from
    // memory. Deleting a key that is already gone still succeeds.
    const auto after = run_driver(flags(), {call("security_recovery_key_exists"),
                                            call("security_hardened_recovery_key_exists"),
                                            call("security_hardened_recovery_delete_key")});
    EXPECT_EQ(value(after, 0), false);
    EXPECT_EQ(value(after, 1), false);
    EXPECT_TRUE(value(after, 2).is_null());
}

TEST_F(DeviceTrustDriverTest, PlatformSelfCheckWithTheSessionKeyring) {
    const auto answers = run_driver(flags(), {call("platform_self_check")});
    // Both sides go through json, which sorts the keys, so their order in the driver's answer does
    // not matter.
    EXPECT_EQ(
        value(answers, 0).dump(),
        json::parse(R"({"os":"linux","biometricsAvailable":false,"biometricsKind":null,)"
                    R"("biometricsReason":")" +
                    std::string(kNoSystemBus) + R"(","secureStore":{"passed":true,"error":null}})")
            .dump());
    // The self check must take its own entry out of the keyring again: the lookup has to work and
    // find nothing.
    auto left = keyring.lookup(
        {"com.brindlecove.desktop.platform-self-check", "platform-self-check-disposable-account"});
    ASSERT_TRUE(left) << left.error().description;
    EXPECT_FALSE(left->has_value());
}

}  // namespace
