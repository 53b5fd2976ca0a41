// The Facebook Pages settings: every message of the load in its order, untrimmed values, and
// the redirect and TLS checks.

#include "connectors/facebook/config.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::facebook::config {
namespace {

using types::FacebookErrorKind;

// Checks load_config() purely through the process environment: each test writes a set of
// variables, loads, and compares either the error or the resulting settings. The fixture owns the
// two things a load depends on here, the variables named below and a temporary directory holding
// the certificate and key files. set_all() wipes these variables before writing new ones, so a
// load sees only its own row's settings. A variable that load_config() reads but this list lacks
// would leak in from the developer's shell or from an earlier case.
constexpr const char* kNames[] = {
    "FACEBOOK_PAGE_APP_ID",
    "FACEBOOK_PAGE_APP_SECRET",
    "FACEBOOK_PAGE_OAUTH_REDIRECT_PORT",
    "FACEBOOK_PAGE_OAUTH_REDIRECT_URI",
    "FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH",
    "FACEBOOK_PAGE_OAUTH_TLS_KEY_PATH",
};

class FacebookConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clear();
        // The temporary streams are closed at the end of their statements, so both files are on
        // disk before a test loads. Their contents are not PEM, yet ValidSettings loads them, so a
        // load that began to parse certificates would need real ones here. "missing.pem" is
        // deliberately never created.
        std::ofstream(dir_ / "cert.pem") << "cert";
        std::ofstream(dir_ / "key.pem") << "key";
    }
    // The environment outlives the fixture object, so the last case's values would otherwise reach
    // whichever test runs next in this process.
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* name : kNames)
            ::unsetenv(name);
    }
    // Replaces rather than merges: a name absent from the map ends up unset, which is how the rows
    // express "not configured".
    static void set_all(const std::map<std::string, std::string>& values) {
        clear();
        for (const auto& [name, value] : values)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Only builds the name; whether the file exists depends on what SetUp() wrote.
    std::string path(const char* name) const { return (dir_ / name).string(); }

    testing::TempDir dir_{"brindlecove-fb-config"};
};

TEST_F(FacebookConfigTest, EachFaultHasItsMessage) {
    const std::string uri = "FACEBOOK_PAGE_OAUTH_REDIRECT_URI";
    struct Case {
        std::map<std::string, std::string> env;
        // Empty means the full text is not fixed here and only its beginning is compared.
        std::string message;
    };
    const std::string https_uri = "https://localhost:53999/callback";
    // The rows pin which check wins as well as the wording. The first has a blank App ID and the
    // port "x", and expects the App ID message. The row with "missing.pem" and no key path expects
    // the key message, so both paths must be set before either file is looked at. Port 443 written
    // out on https, the scheme's default, is reported just like an absent port.
    const Case cases[] = {
        {{{"FACEBOOK_PAGE_APP_ID", "  "}, {"FACEBOOK_PAGE_OAUTH_REDIRECT_PORT", "x"}},
         "FACEBOOK_PAGE_APP_ID is not configured. Copy .env.example to .env at the project root "
         "and set your dedicated Facebook Page App's App ID."},
        {{{"FACEBOOK_PAGE_APP_ID", "1"}, {"FACEBOOK_PAGE_OAUTH_REDIRECT_PORT", "53682 "}},
         "FACEBOOK_PAGE_OAUTH_REDIRECT_PORT is set but not a valid port number: invalid digit "
         "found in string"},
        {{{"FACEBOOK_PAGE_APP_ID", "1"}, {"FACEBOOK_PAGE_OAUTH_REDIRECT_PORT", "70000"}},
         "FACEBOOK_PAGE_OAUTH_REDIRECT_PORT is set but not a valid port number: number too large "
         "to fit in target type"},
        {{{"FACEBOOK_PAGE_APP_ID", "1"}, {uri, "not a url"}},
         ""},  // the URL parser's reason follows; checked by prefix below
        {{{"FACEBOOK_PAGE_APP_ID", "1"}, {uri, "ftp://localhost:21/callback"}},
         uri + " has an unsupported scheme \"ftp\": only http and https are supported."},
        {{{"FACEBOOK_PAGE_APP_ID", "1"}, {uri, "http://127.0.0.1:53682/callback"}},
         uri + " must use host \"localhost\" (got \"127.0.0.1\"), this must match the redirect "
               "callback URL registered in the Facebook Page App Dashboard exactly."},
        {{{"FACEBOOK_PAGE_APP_ID", "1"}, {uri, "http://localhost:53682/callback/"}},
         uri + " must use the path \"/callback\" (got \"/callback/\")."},
        {{{"FACEBOOK_PAGE_APP_ID", "1"}, {uri, "http://localhost/callback"}},
         uri + " must include an explicit port (e.g. http://localhost:53682/callback)."},
        {{{"FACEBOOK_PAGE_APP_ID", "1"}, {uri, "https://localhost:443/callback"}},
         uri + " must include an explicit port (e.g. http://localhost:53682/callback)."},
        {{{"FACEBOOK_PAGE_APP_ID", "1"},
          {uri, "http://localhost:53999/callback"},
          {"FACEBOOK_PAGE_OAUTH_REDIRECT_PORT", "53682"}},
         "FACEBOOK_PAGE_OAUTH_REDIRECT_PORT (53682) does not match the port in " + uri +
             " (53999), set only one, or make them agree."},
        // Both TLS paths unset: only the certificate is named.
        {{{"FACEBOOK_PAGE_APP_ID", "1"}, {uri, https_uri}},
         uri + " uses https, but FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH is not configured. Set it to "
               "the path of a PEM-encoded certificate (chain) for localhost."},
        {{{"FACEBOOK_PAGE_APP_ID", "1"},
          {uri, https_uri},
          {"FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH", path("missing.pem")}},
         uri + " uses https, but FACEBOOK_PAGE_OAUTH_TLS_KEY_PATH is not configured. Set it to the "
               "path of a PEM-encoded private key for localhost."},
        {{{"FACEBOOK_PAGE_APP_ID", "1"},
          {uri, https_uri},
          {"FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH", dir_.path().string()},
          {"FACEBOOK_PAGE_OAUTH_TLS_KEY_PATH", path("key.pem")}},
         "FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH (" + dir_.path().string() +
             ") does not point to a file."},
        {{{"FACEBOOK_PAGE_APP_ID", "1"},
          {uri, https_uri},
          {"FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH", path("cert.pem")},
          {"FACEBOOK_PAGE_OAUTH_TLS_KEY_PATH", path("missing.pem")}},
         "FACEBOOK_PAGE_OAUTH_TLS_KEY_PATH (" + path("missing.pem") +
             ") does not point to a file."},
    };
    for (const auto& c : cases) {
        set_all(c.env);
        auto loaded = load_config();
        // Must be fatal, because error() may not be read on a result that holds a value. The
        // message printed identifies the failing row.
        ASSERT_FALSE(loaded) << c.message;
        // Malformed values share this kind with absent ones, so only the text tells the faults
        // apart.
        EXPECT_EQ(loaded.error().kind, FacebookErrorKind::ConfigMissing);
        if (c.message.empty()) {
            EXPECT_TRUE(loaded.error().message.starts_with(uri + " is not a valid URL: "))
                << loaded.error().message;
        } else {
            EXPECT_EQ(loaded.error().message, c.message);
        }
    }
}

TEST_F(FacebookConfigTest, ValidSettings) {
    // Blank text counts as unset, but other text is kept exactly: " app " retains its spaces while
    // the lone tab becomes no secret at all.
    set_all({{"FACEBOOK_PAGE_APP_ID", " app "}, {"FACEBOOK_PAGE_APP_SECRET", "\t"}});
    auto loaded = load_config();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->app_id, " app ");
    EXPECT_EQ(loaded->app_secret, std::nullopt);
    EXPECT_EQ(loaded->redirect_uri, "http://localhost:53682/callback");
    EXPECT_EQ(loaded->redirect_port, 53682);
    EXPECT_FALSE(loaded->uses_tls);

    // A leading plus and port zero are both accepted. The URI is built from the parsed number, so
    // "+0" gives "localhost:0".
    set_all({{"FACEBOOK_PAGE_APP_ID", "1"}, {"FACEBOOK_PAGE_OAUTH_REDIRECT_PORT", "+0"}});
    EXPECT_EQ(load_config()->redirect_port, 0);
    EXPECT_EQ(load_config()->redirect_uri, "http://localhost:0/callback");

    // The TLS paths are read only with https.
    set_all({{"FACEBOOK_PAGE_APP_ID", "1"},
             {"FACEBOOK_PAGE_APP_SECRET", "s "},
             {"FACEBOOK_PAGE_OAUTH_REDIRECT_URI", "http://LOCALHOST:53999/callback?x#y"},
             {"FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH", path("cert.pem")}});
    // With no port variable set, 53999 comes from the URI. The host matches regardless of case,
    // and neither the query nor the fragment counts as part of the path; the URI is still returned
    // as written.
    loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->app_secret, "s ");
    EXPECT_EQ(loaded->redirect_uri, "http://LOCALHOST:53999/callback?x#y");
    EXPECT_EQ(loaded->redirect_port, 53999);
    EXPECT_EQ(loaded->tls_cert_path, std::nullopt);

    // Naming the port twice is allowed when both agree, here on 53999.
    set_all({{"FACEBOOK_PAGE_APP_ID", "1"},
             {"FACEBOOK_PAGE_OAUTH_REDIRECT_URI", "https://localhost:53999/callback"},
             {"FACEBOOK_PAGE_OAUTH_REDIRECT_PORT", "53999"},
             {"FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH", path("cert.pem")},
             {"FACEBOOK_PAGE_OAUTH_TLS_KEY_PATH", path("key.pem")}});
    loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->uses_tls);
    EXPECT_EQ(loaded->tls_cert_path, path("cert.pem"));
    EXPECT_EQ(loaded->tls_key_path, path("key.pem"));
}

}  // namespace
}  // namespace brindlecove::connectors::facebook::config
