// The Spotify settings: nine checks in order, tested trimmed, kept as written.

#include "connectors/spotify/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brindlecove::connectors::spotify::config {
namespace {

// Loads the settings from four environment variables and checks the values, the default redirect
// and the exact error texts. A test describes the environment as an Env, where nullopt means
// unset, and apply() writes all four variables, so nothing is left over from the case before. The
// defaults form a valid minimum, so a case names only the fields it changes.
struct Env {
    std::optional<std::string> client_id = "id";
    std::optional<std::string> secret;
    std::optional<std::string> scopes = "user-read-email";
    std::optional<std::string> redirect;
};

// An empty string is still set as a variable; only nullopt removes it. The 1 makes setenv replace
// an existing value.
void put(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

class SpotifyConfigTest : public ::testing::Test {
  protected:
    // The four nullopts are spelled out because a plain Env{} would set the client id and the
    // scopes again.
    void TearDown() override { apply({std::nullopt, std::nullopt, std::nullopt, std::nullopt}); }
    static void apply(const Env& env) {
        put("SPOTIFY_CLIENT_ID", env.client_id);
        put("SPOTIFY_CLIENT_SECRET", env.secret);
        put("SPOTIFY_SCOPES", env.scopes);
        put("SPOTIFY_REDIRECT_URI", env.redirect);
    }
};

TEST_F(SpotifyConfigTest, LoadsUntrimmedValuesAndTheDefaultRedirect) {
    apply({.client_id = "  id  ", .secret = " sec ", .scopes = "a b"});
    auto loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->client_id, "  id  ");
    EXPECT_EQ(loaded->client_secret, " sec ");
    EXPECT_EQ(loaded->scopes, "a b");
    EXPECT_EQ(loaded->redirect_uri, "http://127.0.0.1:53688/callback");
    EXPECT_EQ(loaded->redirect_port, 53688);
    EXPECT_TRUE(local_secret_present());

    // The secret is not named, so apply() unsets it, and the checks below show that both functions
    // read the environment anew on each call. The upper-case scheme is accepted and kept as
    // written.
    apply({.redirect = "HTTP://127.0.0.1:9000/callback"});
    loaded = load_config();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->redirect_uri, "HTTP://127.0.0.1:9000/callback");
    EXPECT_EQ(loaded->redirect_port, 9000);
    EXPECT_EQ(loaded->client_secret, std::nullopt);
    EXPECT_FALSE(local_secret_present());
}

TEST_F(SpotifyConfigTest, TheFirstFailingCheckAnswers) {
    // Each row breaks one check, except the second, which breaks two to show that the scopes are
    // tested before the redirect. A client id of blanks counts as missing, and a trailing slash
    // makes a different path. Port 80, the default for http, gets the same answer as no port at
    // all.
    const std::pair<Env, std::string> cases[] = {
        {{.client_id = "   "},
         "SPOTIFY_CLIENT_ID is not configured. Copy .env.example to .env at the project root and "
         "set your Spotify app's Client ID."},
        {{.scopes = std::nullopt, .redirect = "nonsense"},
         "SPOTIFY_SCOPES is not configured. Set it to the space-separated list of Spotify scopes "
         "this app should request."},
        {{.redirect = "https://127.0.0.1:53688/callback"},
         "SPOTIFY_REDIRECT_URI has an unsupported scheme \"https\": only http is supported for a "
         "loopback redirect."},
        {{.redirect = "http://localhost:53688/callback"},
         "SPOTIFY_REDIRECT_URI must use host \"127.0.0.1\" (got \"localhost\"), this must match "
         "the redirect URI registered in the Spotify Developer Dashboard exactly."},
        {{.redirect = "http://127.0.0.1:53688/callback/"},
         "SPOTIFY_REDIRECT_URI must use the path \"/callback\" (got \"/callback/\")."},
        {{.redirect = "http://127.0.0.1:80/callback"},
         "SPOTIFY_REDIRECT_URI must include an explicit port (e.g. "
         "http://127.0.0.1:53688/callback)."},
        {{.redirect = "http://127.0.0.1/callback"},
         "SPOTIFY_REDIRECT_URI must include an explicit port (e.g. "
         "http://127.0.0.1:53688/callback)."},
    };
    for (const auto& [env, message] : cases) {
        apply(env);
        auto loaded = load_config();
        ASSERT_FALSE(loaded) << message;
        EXPECT_EQ(loaded.error().kind, types::SpotifyErrorKind::ConfigMissing);
        EXPECT_EQ(loaded.error().message, message);
    }
    // Only the beginning is compared, so the wording of the reason after the colon stays open.
    apply({.redirect = "not a url"});
    auto loaded = load_config();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message.starts_with("SPOTIFY_REDIRECT_URI is not a valid URL: "))
        << loaded.error().message;
}

}  // namespace
}  // namespace brindlecove::connectors::spotify::config
