// The YouTube settings from the environment: unset means undefined, empty or blank; a set
// value is used untrimmed.

#include "connectors/youtube/config.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace brindlecove::connectors::youtube::config {
namespace {

using types::YoutubeErrorKind;

// The tests set environment variables, call `load_config` and compare the settings or the error it
// returns. The environment belongs to the whole process, so the fixture clears the three variables
// before and after each test, and one test also does so between cases. The variables are changed
// between calls and the new values must show, so nothing may be cached from an earlier load. The
// client ID is checked first; the secret and the port matter only once it is there.
class YoutubeConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* name : {"GOOGLE_YOUTUBE_CLIENT_ID", "GOOGLE_YOUTUBE_CLIENT_SECRET",
                                 "YOUTUBE_OAUTH_REDIRECT_PORT"})
            ::unsetenv(name);
    }
    static void set(const char* name, const char* value) { ::setenv(name, value, 1); }
};

TEST_F(YoutubeConfigTest, ClientIdIsRequiredAndNothingElseIsReadWithoutIt) {
    // The null pointer stands for a variable that is not set at all. Its cast is needed because a
    // braced list must have elements of one type for the loop to accept it.
    for (const char* id : {static_cast<const char*>(nullptr), "", " \t\n", "\xff\xfe"}) {
        clear();
        if (id != nullptr)
            set("GOOGLE_YOUTUBE_CLIENT_ID", id);
        set("YOUTUBE_OAUTH_REDIRECT_PORT", "not a port");
        // The port is invalid in every round, yet the error must speak of the client ID, which
        // shows that the ID is checked first.
        auto loaded = load_config();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind, YoutubeErrorKind::ConfigMissing);
        EXPECT_EQ(loaded.error().message,
                  "GOOGLE_YOUTUBE_CLIENT_ID is not configured. Copy .env.example to .env at the "
                  "project root and set your Google OAuth Client ID.");
    }
}

TEST_F(YoutubeConfigTest, SetValuesAreUsedUntrimmedAndABlankSecretIsNone) {
    set("GOOGLE_YOUTUBE_CLIENT_ID", " id ");
    set("GOOGLE_YOUTUBE_CLIENT_SECRET", "   ");
    auto loaded = load_config();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->client_id, " id ");
    EXPECT_EQ(loaded->client_secret, std::nullopt);
    // The port used when the variable is not set.
    EXPECT_EQ(loaded->redirect_port, 53689);
    // The presence check follows the same rule as loading: a blank secret counts as none.
    EXPECT_FALSE(local_secret_present());

    set("GOOGLE_YOUTUBE_CLIENT_SECRET", "\xc3\x28");  // not UTF-8
    EXPECT_EQ(load_config()->client_secret, std::nullopt);

    set("GOOGLE_YOUTUBE_CLIENT_SECRET", "s ");
    EXPECT_EQ(load_config()->client_secret, "s ");
    EXPECT_TRUE(local_secret_present());
}

TEST_F(YoutubeConfigTest, RedirectPort) {
    set("GOOGLE_YOUTUBE_CLIENT_ID", "id");
    const std::string invalid = "invalid digit found in string";
    const std::string too_large = "number too large to fit in target type";
    struct Case {
        const char* value;
        std::optional<std::uint16_t> port;
        std::string fault;
    };
    // A single plus is accepted, and so is 0, but spaces around the number are not, although a
    // wholly blank value means the default. Digits are read from the left, so 99999x already
    // exceeds 65535 at its fifth digit and is reported as too large before the x is reached; 1x is
    // still in range when it meets the letter.
    const Case cases[] = {
        {"8080", 8080, ""},        {"+8080", 8080, ""},    {"0", 0, ""},
        {"65535", 65535, ""},      {"", 53689, ""},        {"  ", 53689, ""},
        {" 8080", {}, invalid},    {"8080 ", {}, invalid}, {"-1", {}, invalid},
        {"+", {}, invalid},        {"++1", {}, invalid},   {"65536", {}, too_large},
        {"99999x", {}, too_large}, {"1x", {}, invalid},
    };
    for (const Case& c : cases) {
        set("YOUTUBE_OAUTH_REDIRECT_PORT", c.value);
        auto loaded = load_config();
        // A case without a port is one that must fail, and its `fault` text is then the end of the
        // expected message.
        if (c.port) {
            ASSERT_TRUE(loaded) << c.value;
            EXPECT_EQ(loaded->redirect_port, *c.port) << c.value;
        } else {
            ASSERT_FALSE(loaded) << c.value;
            EXPECT_EQ(loaded.error().kind, YoutubeErrorKind::ConfigMissing);
            EXPECT_EQ(loaded.error().message,
                      "YOUTUBE_OAUTH_REDIRECT_PORT is set but not a valid port number: " + c.fault)
                << c.value;
        }
    }
}

}  // namespace
}  // namespace brindlecove::connectors::youtube::config
