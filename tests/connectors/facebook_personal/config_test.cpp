// The Facebook profile settings: the id and secret first, then the shared callback check with
// this connector's words (port 53685, https by default).

#include "connectors/facebook_personal/config.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::facebook_personal::config {
namespace {

using types::FacebookPersonalErrorKind;

// The clean-slate list: apply() and TearDown() unset exactly these names. A variable that a test
// sets but that is absent here would stay in the process environment and change the outcome of the
// cases and tests that run after it.
constexpr const char* kNames[] = {
    "FACEBOOK_PERSONAL_APP_ID",
    "FACEBOOK_PERSONAL_APP_SECRET",
    "FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT",
    "FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI",
    "FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH",
    "FACEBOOK_PERSONAL_OAUTH_TLS_KEY_PATH",
};

class FacebookPersonalConfigTest : public ::testing::Test {
  protected:
    // Puts one-letter files where the TLS paths will point. They are not PEM, yet
    // ValidSettingsAreKeptAsSet loads them, so load_config() asks for a file at each path and does
    // not parse what is in it.
    void SetUp() override {
        // The temporary stream is closed at the end of the statement, so the file is on disk
        // before the test body starts.
        std::ofstream(dir_ / "cert.pem") << "c";
        std::ofstream(dir_ / "key.pem") << "k";
    }
    void TearDown() override {
        for (const char* name : kNames)
            ::unsetenv(name);
    }
    // Makes the environment hold just the given settings. Unsetting comes first, so a row that
    // leaves a variable out sees it as unset, whatever the row before it had set.
    void apply(const std::map<std::string, std::string>& env) {
        for (const char* name : kNames)
            ::unsetenv(name);
        for (const auto& [name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::string cert() const { return (dir_ / "cert.pem").string(); }
    std::string key() const { return (dir_ / "key.pem").string(); }

    brindlecove::testing::TempDir dir_{"brindlecove-fbp-config"};
};

// The rows follow the order of the checks, and several are wrong in two ways to prove it. The "
// 53685" row has no certificate path either, yet the port is what gets reported, so the port is
// parsed before the TLS paths are looked at. The host and missing-port rows show the same for the
// address.
TEST_F(FacebookPersonalConfigTest, FailuresComeInTheFixedOrderWithTheirTexts) {
    const std::map<std::string, std::string> base = {{"FACEBOOK_PERSONAL_APP_ID", " app "},
                                                     {"FACEBOOK_PERSONAL_APP_SECRET", "sec"}};
    // Copies the valid id and secret and lays the extra settings over them; a key present in both
    // takes the extra value. with({}) is the pair alone, which reaches the default https address
    // and so fails on the missing certificate path.
    const auto with = [&](std::map<std::string, std::string> extra) {
        auto env = base;
        for (auto& [k, v] : extra)
            env[k] = v;
        return env;
    };
    struct Case {
        std::map<std::string, std::string> env;
        std::string message;
    };
    // Built inside the test body because some rows need cert(), key() and dir_, which exist once
    // the fixture does. The first two rows skip with(), since they are about the id and the secret
    // themselves.
    const Case cases[] = {
        {{{"FACEBOOK_PERSONAL_APP_ID", "  "}, {"FACEBOOK_PERSONAL_APP_SECRET", "s"}},
         "FACEBOOK_PERSONAL_APP_ID is not configured. Copy .env.example to .env at the project "
         "root and set your dedicated Facebook Personal App's App ID."},
        {{{"FACEBOOK_PERSONAL_APP_ID", "a"}},
         "Facebook Personal is not configured in this build: FACEBOOK_PERSONAL_APP_SECRET is "
         "missing. Sign in needs the app secret, which release builds do not carry."},
        {with({{"FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT", " 53685"}}),
         "FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT is set but not a valid port number: invalid "
         "digit found in string"},
        {with({{"FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT", "65536"}}),
         "FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT is set but not a valid port number: number too "
         "large to fit in target type"},
        {with({}),
         "FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI uses https, but "
         "FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH is not configured. Set it to the path of a "
         "PEM-encoded certificate (chain) for localhost."},
        {with({{"FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH", cert()}}),
         "FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI uses https, but "
         "FACEBOOK_PERSONAL_OAUTH_TLS_KEY_PATH is not configured. Set it to the path of a "
         "PEM-encoded private key for localhost."},
        {with({{"FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH", dir_.path().string()},
               {"FACEBOOK_PERSONAL_OAUTH_TLS_KEY_PATH", key()}}),
         "FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH (" + dir_.path().string() +
             ") does not point to a file."},
        {with({{"FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI", "https://127.0.0.1:53685/callback"}}),
         "FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI must use host \"localhost\" (got \"127.0.0.1\"), "
         "this must match the redirect callback URL registered in the Facebook Personal App "
         "Dashboard exactly."},
        {with({{"FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI", "https://localhost/callback"}}),
         "FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI must include an explicit port (e.g. "
         "https://localhost:53685/callback)."},
        {with({{"FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI", "ftp://localhost:21/callback"}}),
         "FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI has an unsupported scheme \"ftp\": only http and "
         "https are supported."},
        {with({{"FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI", "http://localhost:53700/Callback"}}),
         "FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI must use the path \"/callback\" (got "
         "\"/Callback\")."},
        {with({{"FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI", "http://localhost:53700/callback"},
               {"FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT", "53701"}}),
         "FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT (53701) does not match the port in "
         "FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI (53700), set only one, or make them agree."},
    };
    for (const Case& c : cases) {
        apply(c.env);
        auto config = load_config();
        // Stops the test if a row loads after all, so that error() is read from a failed result;
        // the expected text tells which row it was.
        ASSERT_FALSE(config) << c.message;
        // The kind is the same for every row, so the message is what tells the failures apart.
        EXPECT_EQ(config.error().kind, FacebookPersonalErrorKind::ConfigMissing);
        EXPECT_EQ(config.error().message, c.message);
    }
}

TEST_F(FacebookPersonalConfigTest, ValidSettingsAreKeptAsSet) {
    apply({{"FACEBOOK_PERSONAL_APP_ID", " app "},
           {"FACEBOOK_PERSONAL_APP_SECRET", "sec"},
           {"FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH", cert()},
           {"FACEBOOK_PERSONAL_OAUTH_TLS_KEY_PATH", key()}});
    auto config = load_config();
    ASSERT_TRUE(config) << config.error().message;
    // Compares the whole struct. The id keeps its blanks, " app ", although an id of blanks alone
    // counts as missing: the check ignores blanks, the stored value does not. With neither port
    // nor address set, both take the 53685 defaults.
    EXPECT_EQ(*config,
              (FacebookPersonalAppConfig{.app_id = " app ",
                                         .app_secret = "sec",
                                         .redirect_uri = "https://localhost:53685/callback",
                                         .redirect_port = 53685,
                                         .tls = TlsPaths{cert(), key()},
                                         .is_https = true}));

    ::setenv("FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT", "+53999", 1);
    // A leading plus sign is accepted, while the leading blank in the table above is refused. The
    // address is built from the parsed number, so it reads 53999 without the sign.
    config = load_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->redirect_uri, "https://localhost:53999/callback");

    ::unsetenv("FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT");
    ::setenv("FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI", "HTTPS://LOCALHOST:53685/callback", 1);
    // Scheme and host match in either case and the address is kept letter for letter. The path is
    // stricter: "/Callback" is refused in the table above.
    config = load_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->redirect_uri, "HTTPS://LOCALHOST:53685/callback");

    // http: the TLS variables are not read, even naming missing files.
    ::setenv("FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI", "http://localhost:53700/callback", 1);
    ::setenv("FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH", "/missing", 1);
    config = load_config();
    ASSERT_TRUE(config);
    // The port variable is unset by now, so 53700 comes out of the address itself.
    EXPECT_EQ(config->redirect_port, 53700);
    EXPECT_FALSE(config->is_https);
    // Empty although the key variable still names an existing file, so the scheme alone decides
    // whether paths are kept.
    EXPECT_FALSE(config->tls);
}

}  // namespace
}  // namespace brindlecove::connectors::facebook_personal::config
