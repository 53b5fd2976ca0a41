// The redirect settings of the X, Threads and TikTok sign-ins: every message of the check in
// its order with each connector's words, the defaults, and values used as typed.

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "connectors/threads/config.hpp"
#include "connectors/tiktok/config.hpp"
#include "connectors/x/config.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::framework::settings {
namespace {

// One row per connector, holding the words and defaults in which they differ. The tests loop over
// the rows, so one set of cases covers all the connectors.
struct Connector {
    std::string prefix;  // "X_OAUTH_"
    std::uint16_t port;
    // Picks the scheme only while no URI is given. A typed URI brings its own, so Threads still
    // needs TLS files once its URI says https.
    bool default_https;
    std::string host_clause;
    // Quoted in the missing-port message only. It shows https even for Threads, whose default URI
    // is http.
    std::string port_example;
    // Takes no arguments because its input is the process environment, so the variables must be
    // set before each call.
    std::expected<RedirectSettings, std::string> (*parse)();
};

const Connector kConnectors[] = {
    {"X_OAUTH_", 53688, true,
     "this must match the redirect URI registered in the X Developer Portal configuration "
     "exactly.",
     "https://localhost:53688/callback", &x::config::parse_redirect_uri},
    {"THREADS_OAUTH_", 53684, false,
     "this must match the redirect callback URL registered in the Threads App Dashboard "
     "exactly.",
     "https://localhost:53684/callback", &threads::config::parse_redirect_uri},
    {"TIKTOK_OAUTH_", 53686, true,
     "this must match the redirect URI registered in the TikTok Developer Sandbox "
     "configuration exactly.",
     "https://localhost:53686/callback", &tiktok::config::parse_redirect_uri},
};

// The environment is shared by the whole process, so the fixture wipes the variables on both sides
// of each test, and one test's settings cannot reach the next.
class RedirectSettingsTest : public ::testing::Test {
  protected:
    // Clearing first matters as well: variables exported in the shell that runs the tests would
    // otherwise replace the defaults. The two files hold a single word each, which is enough
    // because the settings check accepts them without valid PEM content.
    void SetUp() override {
        clear();
        std::ofstream(dir_ / "cert.pem") << "cert";
        std::ofstream(dir_ / "key.pem") << "key";
    }
    void TearDown() override { clear(); }

    // Covers every connector, not just the one under test: three prefixes times four names, twelve
    // variables in all.
    static void clear() {
        for (const auto& c : kConnectors) {
            for (const char* name :
                 {"REDIRECT_PORT", "REDIRECT_URI", "TLS_CERT_PATH", "TLS_KEY_PATH"})
                ::unsetenv((c.prefix + name).c_str());
        }
    }
    // Sets the variables named by their endings (REDIRECT_URI …) for connector `c` alone.
    static void set(const Connector& c, const std::map<std::string, std::string>& values) {
        // Starting from nothing keeps the previous case out. It also leaves the other connectors'
        // variables unset, so a parser reading the wrong prefix would miss the value and fail its
        // case.
        clear();
        for (const auto& [name, value] : values)
            ::setenv((c.prefix + name).c_str(), value.c_str(), 1);
    }
    // Only joins the names and does not touch the disk, which is why path("missing.pem") can stand
    // for a file that is not there.
    std::string path(const char* name) const { return (dir_ / name).string(); }

    // GoogleTest builds a new fixture object for each test, so this member is created anew each
    // time and SetUp has to write the files again.
    testing::TempDir dir_{"brindlecove-redirect"};
};

TEST_F(RedirectSettingsTest, EachFaultHasItsMessageForEachConnector) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string message;  // {0} the prefix, {1} the host clause, {2} the port example
    };
    // The placeholder stays unfilled here and goes into the messages below, to be replaced by the
    // prefix when each one is formatted.
    const std::string uri = "{0}REDIRECT_URI";
    const std::string https_uri = "https://localhost:53999/callback";
    // Serves as a path that exists but is no regular file, so the check has to ask for more than
    // existence.
    const std::string dir = dir_.path().string();
    // The cases with two faults fix the order of the check. A bad port is reported before a bad
    // URI, and both TLS variables must be set before either path is looked at, the certificate
    // first. Port text is not trimmed, so " 53688" is an invalid digit, while 70000 is too large
    // because it exceeds 65535. Writing a scheme's own default port, 443 for https or 80 for http,
    // gets the same answer as writing none.
    const Case cases[] = {
        {{{"REDIRECT_PORT", " 53688"}, {"REDIRECT_URI", "ftp://x"}},
         "{0}REDIRECT_PORT is set but not a valid port number: invalid digit found in string"},
        {{{"REDIRECT_PORT", "-1"}},
         "{0}REDIRECT_PORT is set but not a valid port number: invalid digit found in string"},
        {{{"REDIRECT_PORT", "70000"}},
         "{0}REDIRECT_PORT is set but not a valid port number: number too large to fit in "
         "target type"},
        {{{"REDIRECT_URI", "ftp://localhost:53999/callback"}},
         uri + " has an unsupported scheme \"ftp\": only http and https are supported."},
        {{{"REDIRECT_URI", "http://127.0.0.1:53999/callback"}},
         uri + " must use host \"localhost\" (got \"127.0.0.1\"), {1}"},
        {{{"REDIRECT_URI", "http://localhost:53999/callback/"}},
         uri + " must use the path \"/callback\" (got \"/callback/\")."},
        {{{"REDIRECT_URI", "https://localhost/callback"}},
         uri + " must include an explicit port (e.g. {2})."},
        {{{"REDIRECT_URI", "https://localhost:443/callback"}},
         uri + " must include an explicit port (e.g. {2})."},
        {{{"REDIRECT_URI", "http://localhost:80/callback"}},
         uri + " must include an explicit port (e.g. {2})."},
        {{{"REDIRECT_PORT", "53688"}, {"REDIRECT_URI", "http://localhost:53690/callback"}},
         "{0}REDIRECT_PORT (53688) does not match the port in " + uri +
             " (53690), set only one, or make them agree."},
        // A present but blank certificate variable is not set; the key is not looked at.
        {{{"REDIRECT_URI", https_uri}, {"TLS_CERT_PATH", " \t"}},
         uri + " uses https, but {0}TLS_CERT_PATH is not configured. Set it to the path of a "
               "PEM-encoded certificate (chain) for localhost."},
        {{{"REDIRECT_URI", https_uri}, {"TLS_CERT_PATH", path("missing.pem")}},
         uri + " uses https, but {0}TLS_KEY_PATH is not configured. Set it to the path of a "
               "PEM-encoded private key for localhost."},
        {{{"REDIRECT_URI", https_uri},
          {"TLS_CERT_PATH", dir},
          {"TLS_KEY_PATH", path("missing.pem")}},
         "{0}TLS_CERT_PATH (" + dir + ") does not point to a file."},
        {{{"REDIRECT_URI", https_uri},
          {"TLS_CERT_PATH", path("cert.pem")},
          {"TLS_KEY_PATH", path("missing.pem")}},
         "{0}TLS_KEY_PATH (" + path("missing.pem") + ") does not point to a file."},
    };
    for (const auto& connector : kConnectors) {
        for (const auto& c : cases) {
            set(connector, c.env);
            // fmt::runtime is needed because the pattern is not a compile-time constant. For the X
            // row, "{0}REDIRECT_PORT" becomes "X_OAUTH_REDIRECT_PORT".
            const std::string expected = fmt::format(fmt::runtime(c.message), connector.prefix,
                                                     connector.host_clause, connector.port_example);
            auto loaded = connector.parse();
            // Has to stop the test, since reading error() from a successful result is undefined.
            // The expected text names the case that was let through.
            ASSERT_FALSE(loaded) << expected;
            EXPECT_EQ(loaded.error(), expected);
        }
        set(connector, {{"REDIRECT_URI", "not a url"}});
        auto loaded = connector.parse();
        ASSERT_FALSE(loaded);
        // Only the start is compared, so the reason given after the colon is left open.
        EXPECT_TRUE(
            loaded.error().starts_with(connector.prefix + "REDIRECT_URI is not a valid URL: "))
            << loaded.error();
    }
}

TEST_F(RedirectSettingsTest, DefaultsFollowEachConnectorsScheme) {
    for (const auto& c : kConnectors) {
        const std::string scheme = c.default_https ? "https" : "http";
        // No variables: an https default needs the TLS files, an http one never reads them.
        set(c, {{"TLS_CERT_PATH", path("missing.pem")}, {"TLS_KEY_PATH", path("missing.pem")}});
        auto loaded = c.parse();
        // Both paths name nothing, and the certificate is the one reported.
        if (c.default_https) {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error(), c.prefix + "TLS_CERT_PATH (" + path("missing.pem") +
                                          ") does not point to a file.");
        } else {
            ASSERT_TRUE(loaded) << loaded.error();
            // Comparing the whole struct also proves that tls_files stays empty although both TLS
            // variables are set.
            EXPECT_EQ(*loaded, (RedirectSettings{.redirect_uri = fmt::format(
                                                     "http://localhost:{}/callback", c.port),
                                                 .redirect_port = c.port,
                                                 .https = false,
                                                 .tls_files = std::nullopt}));
        }

        // Only the port (a blank port variable is unset), and the TLS files present.
        set(c, {{"REDIRECT_PORT", "+60000"},
                {"TLS_CERT_PATH", path("cert.pem")},
                {"TLS_KEY_PATH", path("key.pem")}});
        loaded = c.parse();
        ASSERT_TRUE(loaded) << loaded.error();
        // The plus sign is accepted in the variable but does not reach the URI: "+60000" is parsed
        // to a number and written back as 60000. The scheme still comes from the connector's
        // default.
        EXPECT_EQ(loaded->redirect_uri, scheme + "://localhost:60000/callback");
        EXPECT_EQ(loaded->redirect_port, 60000);
        EXPECT_EQ(loaded->https, c.default_https);
        // Usable certificate files do not turn https on; for Threads they are present and still
        // left out of the result.
        EXPECT_EQ(loaded->tls_files.has_value(), c.default_https);
        if (c.default_https) {
            EXPECT_EQ(*loaded->tls_files,
                      (TlsFiles{.cert_path = path("cert.pem"), .key_path = path("key.pem")}));
        }
        set(c, {{"REDIRECT_PORT", "   "}, {"REDIRECT_URI", "http://localhost:53999/callback"}});
        // Three blanks count as no port at all, not as an invalid digit, so the port comes from
        // the URI. Its http scheme also overrides an https default, which is why X and TikTok load
        // here without TLS files.
        loaded = c.parse();
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->redirect_port, 53999);
    }
}

TEST_F(RedirectSettingsTest, AGivenUriIsSentAsTyped) {
    for (const auto& c : kConnectors) {
        // http never reads the TLS variables, even when they name nothing.
        set(c, {{"REDIRECT_URI", "http://LOCALHOST:53999/callback?x#y"},
                {"REDIRECT_PORT", "53999"},
                {"TLS_CERT_PATH", path("missing.pem")}});
        auto loaded = c.parse();
        ASSERT_TRUE(loaded) << loaded.error();
        // The host is compared without regard to case, and "?x#y" is not part of the path check.
        // The text is kept exactly as typed, not rebuilt from the parsed URL, because a provider
        // compares it with the registered one.
        EXPECT_EQ(*loaded, (RedirectSettings{.redirect_uri = "http://LOCALHOST:53999/callback?x#y",
                                             .redirect_port = 53999,
                                             .https = false,
                                             .tls_files = std::nullopt}));

        set(c, {{"REDIRECT_URI", "HTTPS://LocalHost:53999/callback"},
                {"TLS_CERT_PATH", path("cert.pem")},
                {"TLS_KEY_PATH", path("key.pem")}});
        loaded = c.parse();
        ASSERT_TRUE(loaded) << loaded.error();
        // The upper-case scheme is recognised as https, yet its spelling survives in the stored
        // URI.
        EXPECT_EQ(loaded->redirect_uri, "HTTPS://LocalHost:53999/callback");
        EXPECT_TRUE(loaded->https);
        EXPECT_EQ(loaded->tls_files->cert_path, path("cert.pem"));
    }
}

}  // namespace
}  // namespace brindlecove::connectors::framework::settings
