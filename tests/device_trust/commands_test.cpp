// The device-trust commands through the real dispatcher, as the page calls them: a fake
// authenticator, the in-memory secret store and a fake clock stand in for the platform.

#include "device_trust/command_rows.hpp"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/headless_context.hpp"
#include "commands/dispatcher.hpp"
#include "device_trust/auth.hpp"
#include "device_trust/pairing.hpp"
#include "device_trust/recovery_key.hpp"
#include "runtime/secure_store.hpp"
#include "runtime/services.hpp"
#include "support/base64.hpp"
#include "support/worker_pool.hpp"
#include "testing/fake_authenticator.hpp"
#include "testing/fake_clock.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/p256_verify.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::device_trust {
namespace {

using brindlecove::testing::TempDir;
using nlohmann::json;
using platform::AuthOutcome;

// Where the fake clock starts; the pairing test moves time by adding seconds to it.
constexpr std::int64_t kStart = 1'700'000'000;
// Prefix of the security_recovery_sign error; a space and the reason for the outcome follow it.
// The hardened key's command uses a different prefix.
const std::string kNotAuthenticated = "Local authentication was not completed.";

// Runs each command through a real dispatcher built afresh for every test. Tests steer the fakes
// through the shared pointers kept here, send commands with ok() or err(), and compare the JSON
// that comes back. Members are destroyed in reverse order of declaration, so the dispatcher goes
// before the pool, clock and fakes it was set up with.
class DeviceTrustCommandsTest : public ::testing::Test {
  protected:
    // Declared before secrets, so it starts empty and SetUp fills it once the secret store exists.
    std::optional<runtime::ScopedServices> services_;

    void SetUp() override {
        ::setenv("WEB_APP_URL", "https://app.example.com/", 1);
        services_.emplace(runtime::Services{.secrets = secrets});
        // The authenticator is installed through a free function rather than passed to the
        // dispatcher, so TearDown has to take it out again or it would carry over into the next
        // test.
        auth::set_authenticator(authenticator);

        auto table = std::make_shared<brindlecove::commands::CommandTable>();
        add_command_rows(*table);
        // Problems in the command table are reported here, before any command runs, rather than
        // showing up later as odd answers.
        EXPECT_TRUE(table->problems().empty());
        auto state = std::make_shared<brindlecove::commands::StateManager>();
        // The pairing state works from the fake clock, so a test can make codes expire without
        // waiting.
        state->manage(std::make_shared<device_trust::pairing::WebLoginState>(clock));
        app = std::make_shared<app::HeadlessContext>(
            app::HeadlessContext::Options{.data_dir = data_dir.path()});
        dispatcher = std::make_unique<brindlecove::commands::Dispatcher>(
            std::move(table), std::move(state), app,
            std::make_shared<support::http::ClientFactory>(
                support::http::ClientFactory::production()),
            pool);
    }
    void TearDown() override {
        // The dispatcher goes first, while the authenticator and the environment variable its
        // commands rely on are still in place.
        dispatcher.reset();
        auth::set_authenticator(nullptr);
        ::unsetenv("WEB_APP_URL");
    }

    // Turns the dispatcher's callback into a blocking call: the callback fulfils a promise and
    // this thread waits on its future. A std::promise cannot be copied, so it sits behind a
    // shared_ptr that the lambda can copy. The callback also keeps it alive, so an answer arriving
    // after the timeout still has a valid promise to write to.
    brindlecove::commands::Answer call(const std::string& name, json args = json::object()) {
        auto promise = std::make_shared<std::promise<brindlecove::commands::Answer>>();
        auto answer = promise->get_future();
        EXPECT_TRUE(dispatcher->dispatch(
            {name, std::move(args),
             [promise](brindlecove::commands::Answer a) { promise->set_value(std::move(a)); }}))
            << name;
        // A command that never answers fails its test after 20 seconds instead of hanging the
        // whole run.
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            return brindlecove::commands::Answer::failure("no answer");
        }
        return answer.get();
    }
    // The answer's value, expecting success.
    nlohmann::ordered_json ok(const std::string& name, json args = json::object()) {
        auto a = call(name, std::move(args));
        // An expectation, not an assertion: after a failure the test goes on, and the value
        // returned is then the error.
        EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
        return a.value;
    }
    // The answer's error, expecting failure.
    nlohmann::ordered_json err(const std::string& name, json args = json::object()) {
        auto a = call(name, std::move(args));
        EXPECT_FALSE(a.ok) << name << ": " << a.value.dump();
        return a.value;
    }

    TempDir data_dir{"device-trust-commands-test"};
    std::shared_ptr<testing::MemorySecretBackend> secrets =
        std::make_shared<testing::MemorySecretBackend>();
    std::shared_ptr<testing::FakeAuthenticator> authenticator =
        std::make_shared<testing::FakeAuthenticator>();
    testing::FakeClock clock{kStart};
    std::shared_ptr<app::HeadlessContext> app;
    support::WorkerPool pool;
    std::unique_ptr<brindlecove::commands::Dispatcher> dispatcher;
};

// Checks a P-256 signature with SHA-256 over the plain message, not over its base64 form. The key
// and signature must be JSON strings of valid base64, because the decoded results are dereferenced
// directly.
bool verifies(const nlohmann::ordered_json& public_key, const std::string& message,
              const nlohmann::ordered_json& signature) {
    return testing::verify_p256_sha256(*support::base64::decode(public_key.get<std::string>()),
                                       testing::bytes_of(message),
                                       *support::base64::decode(signature.get<std::string>()));
}

TEST_F(DeviceTrustCommandsTest, DeviceKey) {
    const std::string challenge = support::base64::encode(std::string_view("nonce-1"));
    // Signing does not create a key by itself; the public key command below does.
    EXPECT_EQ(err("device_key_sign_command", {{"challengeBase64", challenge}}),
              "this device has no identity key yet. Start the setup again.");
    const auto key = ok("device_key_public_command");
    EXPECT_EQ(ok("device_key_public_command"), key);
    const auto signature = ok("device_key_sign_command", {{"challengeBase64", challenge}});
    // The same key and challenge give the same signature again, so signing has to be
    // deterministic; a random nonce per signature would break this.
    EXPECT_EQ(ok("device_key_sign_command", {{"challengeBase64", challenge}}), signature);
    EXPECT_TRUE(verifies(key, "nonce-1", signature));
    // "YWI" has three characters and lacks the padding that "YWI=" would have, so it is refused
    // although a key exists.
    EXPECT_EQ(err("device_key_sign_command", {{"challengeBase64", "YWI"}}),
              "the challenge from Brindlecove Cloud was not valid base64");
    EXPECT_EQ(err("device_key_sign_command"),
              "invalid args `challengeBase64` for command `device_key_sign_command`: command "
              "device_key_sign_command missing required key challengeBase64");
    EXPECT_TRUE(ok("device_key_forget_command").is_null());
    // After forgetting, asking for the public key makes a new one instead of bringing back the
    // old.
    EXPECT_NE(ok("device_key_public_command"), key);
    // None of the device key commands, signing included, asks the user to authenticate.
    EXPECT_EQ(authenticator->requests(), 0u);
}

TEST_F(DeviceTrustCommandsTest, RecoveryComputerKey) {
    EXPECT_EQ(ok("security_recovery_key_exists"), false);
    const auto dto = ok("security_recovery_get_or_create_key");
    ASSERT_TRUE(dto.is_object());
    // Field order matters here: ordered_json keeps insertion order, so begin() is the first field
    // written.
    EXPECT_EQ(dto.begin().key(), "publicKeyBase64");
    EXPECT_EQ(dto["protectionDescription"], std::string(kRecoveryKeyProtection));
    EXPECT_EQ(ok("security_recovery_get_or_create_key"), dto);
    EXPECT_EQ(ok("security_recovery_key_exists"), true);

    const std::string message = support::base64::encode(std::string_view("recover me"));
    const auto signature = ok("security_recovery_sign", {{"messageBase64", message}});
    EXPECT_TRUE(verifies(dto["publicKeyBase64"], "recover me", signature));
    EXPECT_EQ(authenticator->reasons().back(), "Sign in as your Brindlecove Recovery Computer");

    EXPECT_TRUE(ok("security_recovery_delete_key").is_null());
    EXPECT_EQ(ok("security_recovery_key_exists"), false);
    // Deleting a key that is already gone succeeds, so the page can repeat the call.
    EXPECT_TRUE(ok("security_recovery_delete_key").is_null());
}

TEST_F(DeviceTrustCommandsTest, EveryOutcomeButSuccessSignsNothing) {
    // Both keys must exist and the message must decode ("YWJj" is "abc"); otherwise signing would
    // stop at an earlier error and never reach the prompt.
    ok("security_recovery_get_or_create_key");
    ok("security_hardened_recovery_get_or_create_key");
    const json args = {{"messageBase64", "YWJj"}};
    // The page is told why, in the same words for both keys.
    for (const auto outcome :
         {AuthOutcome::Cancelled, AuthOutcome::Unavailable, AuthOutcome::Failed}) {
        authenticator->set_outcome(outcome);
        // Expected text comes from the same helper that auth_test.cpp checks word for word, so
        // this test only fixes the prefix each command puts before it.
        const std::string why = auth::not_completed_reason(*authenticator, outcome);
        EXPECT_EQ(err("security_recovery_sign", args), kNotAuthenticated + " " + why);
        EXPECT_EQ(err("security_hardened_recovery_sign", args),
                  "signing failed, or local authentication was not completed: " + why);
    }
}

TEST_F(DeviceTrustCommandsTest, MalformedMessagesAnswerTheDecoderWithoutAPrompt) {
    ok("security_recovery_get_or_create_key");
    ok("security_hardened_recovery_get_or_create_key");
    // Each text breaks a different base64 rule. "YWI" lacks its padding. In "YW*j" the asterisk is
    // ASCII 42 at offset 2. In "YR==" the R stands for 17, binary 010001; two symbols carry 12
    // bits for one byte, so the last four must be zero, but here they are 0001. "YQ==" would be
    // valid.
    const std::pair<std::string, std::string> cases[] = {
        {"YWI", "Invalid padding"},
        {"YW*j", "Invalid symbol 42, offset 2."},
        {"YR==", "Invalid last symbol 0x52 ('R') at offset 1, decoded as 0b00010001."},
    };
    for (const auto& [text, message] : cases) {
        for (const char* command : {"security_recovery_sign", "security_hardened_recovery_sign"})
            EXPECT_EQ(err(command, {{"messageBase64", text}}), message) << command << " " << text;
    }
    // Zero requests shows two things: the message is decoded before the user is prompted, and
    // creating either key needs no prompt.
    EXPECT_EQ(authenticator->requests(), 0u);
}

TEST_F(DeviceTrustCommandsTest, HardenedRecoveryKey) {
    EXPECT_EQ(ok("security_hardened_recovery_key_exists"), false);
    EXPECT_EQ(err("security_hardened_recovery_sign", {{"messageBase64", "YWJj"}}),
              "no hardened recovery key exists on this computer");
    const auto dto = ok("security_hardened_recovery_get_or_create_key");
    EXPECT_EQ(dto["protectionType"], "keychain_user_presence_wrapped_p256");
    EXPECT_EQ(ok("security_hardened_recovery_get_or_create_key"), dto);
    EXPECT_EQ(ok("security_hardened_recovery_key_exists"), true);
    const auto signature = ok("security_hardened_recovery_sign", {{"messageBase64", "YWJj"}});
    EXPECT_TRUE(verifies(dto["publicKeyBase64"], "abc", signature));
    EXPECT_TRUE(ok("security_hardened_recovery_delete_key").is_null());
    EXPECT_EQ(ok("security_hardened_recovery_key_exists"), false);

    // With lookups failing, the existence command still answers false, but get-or-create reports
    // the failure. Taking an unreadable store for an empty one there could replace a key that is
    // merely locked away.
    secrets->fail_lookup(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    EXPECT_EQ(ok("security_hardened_recovery_key_exists"), false);
    EXPECT_EQ(err("security_hardened_recovery_get_or_create_key"),
              "keyring search for the hardened recovery key failed: secure storage read failed: "
              "locked");
}

TEST_F(DeviceTrustCommandsTest, AuthenticationRequestsAndAvailability) {
    const std::pair<AuthOutcome, std::string> outcomes[] = {
        {AuthOutcome::Success, "success"},
        {AuthOutcome::Cancelled, "cancelled"},
        {AuthOutcome::Unavailable, "unavailable"},
        {AuthOutcome::Failed, "failed"},
    };
    for (const auto& [outcome, text] : outcomes) {
        authenticator->set_outcome(outcome);
        // Every outcome, even a refusal, is a successful answer carrying a word; the command
        // itself does not fail. An empty reason is accepted.
        EXPECT_EQ(ok("security_request_authentication", {{"reason", ""}}), text);
    }
    // Still "failed" because the loop's last outcome stays set on the fake; this step is about the
    // reason text reaching the prompt unchanged.
    EXPECT_EQ(ok("security_request_authentication", {{"reason", "Approve the export"}}), "failed");
    EXPECT_EQ(authenticator->reasons().back(), "Approve the export");

    EXPECT_EQ(ok("security_check_auth_available").dump(), R"({"available":true,"reason":null})");
    authenticator->set_availability({false, "No polkit authority is running on the system bus."});
    EXPECT_EQ(
        ok("security_check_auth_available").dump(),
        R"({"available":false,"reason":"No polkit authority is running on the system bus."})");
}

TEST_F(DeviceTrustCommandsTest, FailedWorkersAnswerInTheirOwnWords) {
    authenticator->throw_on_request(true);
    authenticator->throw_on_availability(true);
    // An exception from the authenticator becomes an ordinary "failed" answer, and below an
    // unavailable one, so the page needs no separate error path for these two commands.
    EXPECT_EQ(ok("security_request_authentication", {{"reason", "r"}}), "failed");
    EXPECT_EQ(ok("security_check_auth_available").dump(),
              R"({"available":false,"reason":"Authentication check failed."})");
    // The self-check's own jobs stand in for a failed one and still answer the whole record.
    EXPECT_EQ(ok("platform_self_check").dump(),
              R"({"os":"linux","biometricsAvailable":false,"biometricsKind":null,)"
              R"("biometricsReason":"Authentication check failed.",)"
              R"("secureStore":{"passed":true,"error":null},"filesNotPrivate":null})");
    // A recovery signature whose prompt crashed is an error, never a signature.
    ok("security_recovery_get_or_create_key");
    // Only the prefix is compared, leaving the detail after it free to change. Creating the key
    // just above works despite the throwing fake, since it never prompts.
    const auto failed = err("security_recovery_sign", {{"messageBase64", "YWJj"}});
    EXPECT_TRUE(failed.get<std::string>().starts_with("internal task error: ")) << failed;
}

TEST_F(DeviceTrustCommandsTest, PlatformSelfCheck) {
    authenticator->set_kind("Account password");
    EXPECT_EQ(
        ok("platform_self_check").dump(),
        R"({"os":"linux","biometricsAvailable":true,"biometricsKind":"Account password",)"
        R"("biometricsReason":null,"secureStore":{"passed":true,"error":null},"filesNotPrivate":null})");
    // The store check passed, yet nothing may stay behind in the secret store afterwards.
    EXPECT_EQ(secrets->item_count(), 0u);
    secrets->fail_store(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "denied"});
    // A failing store is reported inside the record while the command still succeeds, so the page
    // can show the rest of the check.
    EXPECT_EQ(ok("platform_self_check")["secureStore"].dump(),
              R"({"passed":false,"error":"secure storage write failed: denied"})");
}

TEST_F(DeviceTrustCommandsTest, PairingCodesAcrossExpiryAndLimit) {
    const auto first = ok("web_login_create_challenge");
    const std::string id = first["challengeId"];
    EXPECT_EQ(first["status"], "pending");
    // A code lives for 300,000 ms, which is five minutes; the clock steps below test both sides of
    // that limit.
    EXPECT_EQ(first["expiresAtEpochMs"].get<std::int64_t>() -
                  first["serverNowEpochMs"].get<std::int64_t>(),
              300000);

    clock.set_unix_seconds(kStart + 299);
    EXPECT_EQ(ok("web_login_status", {{"challengeId", id}})["status"], "pending");
    // Expiry includes the limit itself: at 299 seconds the code is pending, at exactly 300 it is
    // expired.
    clock.set_unix_seconds(kStart + 300);
    EXPECT_EQ(ok("web_login_status", {{"challengeId", id}})["status"], "expired");
    EXPECT_TRUE(ok("web_login_cancel_challenge", {{"challengeId", id}}).is_null());
    // Cancelling works on an expired code too, and its status then reads cancelled rather than
    // expired.
    EXPECT_EQ(ok("web_login_status", {{"challengeId", id}})["status"], "cancelled");
    // Cancelling an unknown id succeeds quietly, while asking for its status is a NotFound error.
    EXPECT_TRUE(ok("web_login_cancel_challenge", {{"challengeId", "unknown"}}).is_null());
    EXPECT_EQ(err("web_login_status", {{"challengeId", "unknown"}}).dump(),
              R"({"kind":"NotFound","message":"This pairing code is no longer active."})");

    // Seven more codes in the same second are all granted, and the next request is refused. ok()
    // checks each one, so a limit set too low fails inside the loop.
    for (int i = 0; i < 7; ++i)
        ok("web_login_create_challenge");
    EXPECT_EQ(
        err("web_login_create_challenge").dump(),
        R"({"kind":"RateLimited","message":"Too many pairing codes requested. Try again in a few minutes."})");
    // The limit lifts with time: 300 seconds after that burst a new code is granted.
    clock.set_unix_seconds(kStart + 600);
    EXPECT_EQ(ok("web_login_create_challenge")["status"], "pending");

    ::unsetenv("WEB_APP_URL");
    // The web address is looked up when a code is requested, not once at start-up, so removing the
    // variable takes effect at once.
    EXPECT_EQ(err("web_login_create_challenge")["kind"], "Unavailable");
    // A missing argument is answered with a plain string, unlike the pairing errors above, which
    // are objects with a kind and a message.
    EXPECT_EQ(err("web_login_status", json::object()),
              "invalid args `challengeId` for command `web_login_status`: command "
              "web_login_status missing required key challengeId");
}

}  // namespace
}  // namespace brindlecove::device_trust
