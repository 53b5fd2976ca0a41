// The Threads settings: the two credentials first, each with its own message, then the
// redirect settings (whose rules the shared redirect tests cover) with the Threads defaults.

#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "connectors/threads/config.hpp"

namespace brindlecove::connectors::threads::config {
namespace {

using types::ThreadsErrorKind;

// Drives load_config() purely through process environment variables. The table test clears these
// six, sets those of its row, and expects either a successful load or one ConfigMissing message. A
// separate test then checks the loaded values, both the defaults and an explicit redirect address.
// Since the environment is shared by the whole process, each variable a test sets has to be in
// this list, or it would survive into the next test.
const char* const kVariables[] = {"THREADS_APP_ID",
                                  "THREADS_APP_SECRET",
                                  "THREADS_OAUTH_REDIRECT_PORT",
                                  "THREADS_OAUTH_REDIRECT_URI",
                                  "THREADS_OAUTH_TLS_CERT_PATH",
                                  "THREADS_OAUTH_TLS_KEY_PATH"};

struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::optional<std::string> message;  // none: the settings load
    bool prefix = false;                 // the message only begins with `message`

    // Lets GoogleTest print the row's name in place of the raw bytes of the struct.
    friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class ThreadsConfigTest : public ::testing::TestWithParam<Case> {
  protected:
    // Clearing comes before setting, so a value inherited from the shell cannot fill a gap that
    // the row leaves on purpose, as SecretMissing does.
    void SetUp() override {
        for (const char* name : kVariables)
            ::unsetenv(name);
        for (const auto& [name, value] : GetParam().env)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Unsets the variables without restoring what they held before the test.
    void TearDown() override {
        for (const char* name : kVariables)
            ::unsetenv(name);
    }
};

TEST_P(ThreadsConfigTest, LoadsOrAnswersTheFirstFault) {
    auto loaded = load_config();
    // A row without a message expects success and returns here, since the checks below read an
    // error that a loaded result does not have.
    if (!GetParam().message) {
        EXPECT_TRUE(loaded) << loaded.error().message;
        return;
    }
    ASSERT_FALSE(loaded);
    // The kind is the same for each fault in the table; only the message tells them apart.
    EXPECT_EQ(loaded.error().kind, ThreadsErrorKind::ConfigMissing);
    if (GetParam().prefix)
        EXPECT_TRUE(loaded.error().message.starts_with(*GetParam().message))
            << loaded.error().message;
    else
        EXPECT_EQ(loaded.error().message, *GetParam().message);
}

const std::string kNoAppId = std::string(types::messages::kAppIdMissing);
const std::string kNoSecret =
    "Threads is not configured in this build: THREADS_APP_SECRET is missing. Threads sign in "
    "needs the app secret, which release builds do not carry.";

// NothingSet lacks both credentials yet expects the app id message, which fixes the order of the
// checks. Values made only of blanks count as missing: three spaces for the id, a space and a tab
// for the secret. The https row has both credentials, so loading gets as far as the redirect
// settings, and its final true asks for a prefix match.
INSTANTIATE_TEST_SUITE_P(
    Settings, ThreadsConfigTest,
    ::testing::Values(
        Case{"NothingSet", {}, kNoAppId},
        Case{"AppIdOnlySpaces", {{"THREADS_APP_ID", "   "}, {"THREADS_APP_SECRET", "s"}}, kNoAppId},
        Case{"SecretMissing", {{"THREADS_APP_ID", "app"}}, kNoSecret},
        Case{"SecretOnlySpaces",
             {{"THREADS_APP_ID", "app"}, {"THREADS_APP_SECRET", " \t"}},
             kNoSecret},
        Case{"BothSet", {{"THREADS_APP_ID", "app"}, {"THREADS_APP_SECRET", "s"}}, std::nullopt},
        Case{"HttpsWithoutCertificate",
             {{"THREADS_APP_ID", "app"},
              {"THREADS_APP_SECRET", "s"},
              {"THREADS_OAUTH_REDIRECT_URI", "https://localhost:53684/callback"}},
             "THREADS_OAUTH_REDIRECT_URI uses https, but THREADS_OAUTH_TLS_CERT_PATH is not "
             "configured.",
             true}),
    [](const auto& info) { return info.param.name; });

// A plain TEST has no fixture to clear the environment, so it does so itself at both ends.
TEST(ThreadsConfig, DefaultsToPlainHttpOnPort53684AndKeepsValuesAsSet) {
    for (const char* name : kVariables)
        ::unsetenv(name);
    ::setenv("THREADS_APP_ID", "app-1 ", 1);
    ::setenv("THREADS_APP_SECRET", "secret", 1);
    // Never read without an https redirect address.
    ::setenv("THREADS_OAUTH_TLS_CERT_PATH", "/nonexistent/cert.pem", 1);
    ::setenv("THREADS_OAUTH_TLS_KEY_PATH", "/nonexistent/key.pem", 1);
    auto loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().message;
    // The trailing space survives: blanks matter when deciding whether a value is missing, but the
    // value itself is not trimmed.
    EXPECT_EQ(loaded->app_id, "app-1 ");
    EXPECT_EQ(loaded->app_secret, "secret");
    EXPECT_EQ(loaded->redirect_uri, "http://localhost:53684/callback");
    EXPECT_EQ(loaded->redirect_port, 53684);
    EXPECT_FALSE(loaded->https);
    // Both TLS paths are set and name files that do not exist, yet loading succeeds and leaves
    // this empty.
    EXPECT_FALSE(loaded->tls_files);

    // An explicit http address ignores the TLS variables as well.
    ::setenv("THREADS_OAUTH_REDIRECT_URI", "http://localhost:53700/callback", 1);
    loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().message;
    // No port variable is set, so 53700 can only come from the redirect address.
    EXPECT_EQ(loaded->redirect_port, 53700);
    EXPECT_FALSE(loaded->tls_files);
    for (const char* name : kVariables)
        ::unsetenv(name);
}

}  // namespace
}  // namespace brindlecove::connectors::threads::config
