// The TikTok settings: the client key is required and kept untrimmed, a blank secret is no
// secret, and the redirect variables are checked even though nothing listens on them.

#include "connectors/tiktok/config.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::tiktok::config {
namespace {

using types::TikTokErrorKind;

// Settings are read from the process environment, so the tests set variables, call `load_config`,
// and compare either the whole configuration or the failure text. This list names the variables
// cleared before and after each test, which keeps values from the surrounding shell or an earlier
// test from changing a result. A variable newly read by the configuration belongs here too.
constexpr const char* kVariables[] = {"TIKTOK_CLIENT_KEY",          "TIKTOK_CLIENT_SECRET",
                                      "TIKTOK_OAUTH_REDIRECT_PORT", "TIKTOK_OAUTH_REDIRECT_URI",
                                      "TIKTOK_OAUTH_TLS_CERT_PATH", "TIKTOK_OAUTH_TLS_KEY_PATH"};

class TikTokConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* name : kVariables)
            ::unsetenv(name);
    }
    static void set(const char* name, const std::string& value) {
        ::setenv(name, value.c_str(), 1);
    }
    // Returns the message of a load that must fail. GoogleTest's `ASSERT_` macros cannot be used
    // in a function that returns a value, so an unexpected success is recorded and then answered
    // with an empty string before the error is touched.
    static std::string failure() {
        auto loaded = load_config();
        EXPECT_FALSE(loaded);
        if (loaded)
            return "";
        EXPECT_EQ(loaded.error().kind, TikTokErrorKind::ConfigMissing);
        return loaded.error().message;
    }

    brindlecove::testing::TempDir dir_{"brindlecove-tiktok-config"};
};

TEST_F(TikTokConfigTest, TheClientKeyIsRequiredAndKeptUntrimmed) {
    set("TIKTOK_CLIENT_SECRET", "s");
    // The empty entry is never set, so the first pass covers an absent variable. The others cover
    // a blank value and one that is not valid UTF-8.
    for (const char* unset : {"", " \t", "\xff"}) {
        if (*unset)
            set("TIKTOK_CLIENT_KEY", unset);
        EXPECT_EQ(failure(), types::messages::kClientKeyMissing) << unset;
    }
    set("TIKTOK_CLIENT_KEY", "abc ");
    set("TIKTOK_OAUTH_REDIRECT_URI", "http://localhost:53686/callback");
    set("TIKTOK_OAUTH_TLS_CERT_PATH", "/missing/cert.pem");
    set("TIKTOK_CLIENT_SECRET", "   ");
    auto loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().message;
    // The key keeps its trailing space, and the blank secret becomes none. With an http address
    // the certificate path is ignored, so a file that does not exist does no harm.
    EXPECT_EQ(*loaded, (TikTokAppConfig{.client_key = "abc ",
                                        .client_secret = std::nullopt,
                                        .redirect_uri = "http://localhost:53686/callback",
                                        .redirect_port = 53686,
                                        .tls_files = std::nullopt,
                                        .https = false}));
    EXPECT_FALSE(local_secret_present());
    set("TIKTOK_CLIENT_SECRET", " s ");
    // A secret with visible text keeps its surrounding spaces.
    EXPECT_EQ(load_config()->client_secret, " s ");
    EXPECT_TRUE(local_secret_present());
}

TEST_F(TikTokConfigTest, TheDefaultHttpsAddressNeedsBothTlsFiles) {
    set("TIKTOK_CLIENT_KEY", "ck");
    set("TIKTOK_CLIENT_SECRET", "s");
    EXPECT_EQ(failure(),
              "TIKTOK_OAUTH_REDIRECT_URI uses https, but TIKTOK_OAUTH_TLS_CERT_PATH is not "
              "configured. Set it to the path of a PEM-encoded certificate (chain) for localhost.");
    // A secret is set, yet it is not reported as present while the settings fail to load.
    EXPECT_FALSE(local_secret_present());

    const auto cert = dir_ / "cert.pem";
    const auto key = dir_ / "key.pem";
    // One letter is no PEM data, so the successful load below shows that the contents are not
    // parsed at this stage.
    std::ofstream(cert) << "c";
    std::ofstream(key) << "k";
    set("TIKTOK_OAUTH_TLS_CERT_PATH", cert.string());
    set("TIKTOK_OAUTH_TLS_KEY_PATH", key.string());
    auto loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->https);
    EXPECT_EQ(loaded->redirect_uri, "https://localhost:53686/callback");
    EXPECT_EQ(loaded->tls_files, (framework::settings::TlsFiles{cert.string(), key.string()}));

    set("TIKTOK_OAUTH_REDIRECT_PORT", " 53686");
    // The leading space alone makes the port invalid, since the value is not trimmed.
    EXPECT_TRUE(
        failure().starts_with("TIKTOK_OAUTH_REDIRECT_PORT is set but not a valid port number: "));
    ::unsetenv("TIKTOK_OAUTH_REDIRECT_PORT");
    set("TIKTOK_OAUTH_REDIRECT_URI", "https://127.0.0.1:53686/callback");
    // The bad port was removed first so that the host is what fails. The loopback address is
    // refused even though `localhost` is accepted.
    EXPECT_EQ(failure(),
              "TIKTOK_OAUTH_REDIRECT_URI must use host \"localhost\" (got \"127.0.0.1\"), this "
              "must match the redirect URI registered in the TikTok Developer Sandbox "
              "configuration exactly.");
}

}  // namespace
}  // namespace brindlecove::connectors::tiktok::config
