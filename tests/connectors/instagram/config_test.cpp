// The Instagram settings: unset means missing, blank or not UTF-8; a set value is used
// untrimmed; the port is a plain unsigned 16-bit number.

#include "connectors/instagram/config.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace brindlecove::connectors::instagram::config {
namespace {

using types::InstagramErrorKind;

class InstagramConfigTest : public ::testing::Test {
  protected:
    // The environment belongs to the whole process, so a value left here would be seen by the
    // tests that run after this one.
    void TearDown() override {
        for (const char* name : {"INSTAGRAM_META_APP_ID", "INSTAGRAM_META_APP_SECRET",
                                 "INSTAGRAM_OAUTH_REDIRECT_PORT"})
            ::unsetenv(name);
    }
    // An empty optional removes the variable, which is a different case from setting it to blank
    // text. An existing value is overwritten.
    static void set(const char* name, std::optional<std::string> value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
};

TEST_F(InstagramConfigTest, TheAppIdIsRequiredAndKeptUntrimmed) {
    // Three ways to count as unset: no variable, only whitespace, and the byte 0xFF, which cannot
    // occur in UTF-8.
    for (const std::optional<std::string>& unset :
         {std::optional<std::string>{}, std::optional<std::string>(" \t"),
          std::optional<std::string>("\xff")}) {
        set("INSTAGRAM_META_APP_ID", unset);
        auto missing = load_config();
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind, InstagramErrorKind::ConfigMissing);
        EXPECT_EQ(missing.error().message, types::messages::kAppIdMissing);
    }
    set("INSTAGRAM_META_APP_ID", " app-1 ");
    set("INSTAGRAM_META_APP_SECRET", "   ");
    auto config = load_config();
    ASSERT_TRUE(config);
    // The id keeps both its spaces, the blank secret reads as absent, and the port, which is not
    // set, falls back to 53683.
    EXPECT_EQ(*config, (InstagramAppConfig{" app-1 ", std::nullopt, 53683}));
    EXPECT_FALSE(local_secret_present());
    set("INSTAGRAM_META_APP_SECRET", " s ");
    // Blankness is judged on the whole value: " s " has a visible character, so it counts as set
    // and keeps its spaces.
    EXPECT_EQ(load_config()->app_secret, " s ");
    EXPECT_TRUE(local_secret_present());
}

TEST_F(InstagramConfigTest, ThePortIsAPlainNumber) {
    set("INSTAGRAM_META_APP_ID", "app-1");
    // A leading plus is accepted, but "+" alone has no digit. 65535 is the largest 16-bit value,
    // so 70000 is refused as too large. Spaces alone count as unset and give the default, while
    // "8080 " is refused because a set value is not trimmed.
    const struct {
        const char* value;
        std::optional<std::uint16_t> port;  // none: refused with `reason`
        const char* reason;
    } cases[] = {
        {"+8080", 8080, ""},
        {"0", 0, ""},
        {"65535", 65535, ""},
        {"  ", 53683, ""},
        {"8080 ", std::nullopt, "invalid digit found in string"},
        {"-1", std::nullopt, "invalid digit found in string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"70000", std::nullopt, "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        set("INSTAGRAM_OAUTH_REDIRECT_PORT", c.value);
        auto config = load_config();
        if (c.port) {
            ASSERT_TRUE(config) << c.value;
            EXPECT_EQ(config->redirect_port, *c.port) << c.value;
            continue;
        }
        ASSERT_FALSE(config) << c.value;
        // A malformed port has the same kind as a missing app id, so only the message tells the
        // two apart.
        EXPECT_EQ(config.error().kind, InstagramErrorKind::ConfigMissing);
        EXPECT_EQ(
            config.error().message,
            std::string("INSTAGRAM_OAUTH_REDIRECT_PORT is set but not a valid port number: ") +
                c.reason)
            << c.value;
    }
}

}  // namespace
}  // namespace brindlecove::connectors::instagram::config
