/*
 * Builds the application's configuration and context in process and pins the values that they must
 * carry. Each configuration test calls build_config() afresh and asserts that it holds a value
 * before reading through it, so the tests share no state and can run in any order. The version
 * parser is tested on its own with a table of accepted and rejected texts. The last test checks
 * which objects the context refers to.
 */
#include "page/app_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/cloud_config.hpp"

namespace brindlecove::page::app_config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(AppConfig, IdentityAndPackage) {
    auto config = build_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->identifier, "com.brindlecove.desktop");
    EXPECT_EQ(config->package.product_name, "Brindlecove");
    EXPECT_EQ(config->package.version, "1.0.6");
    EXPECT_EQ(config->package.name, "brindlecove-desktop");
    EXPECT_EQ(config->package.description, "Brindlecove desktop application");
    EXPECT_THAT(config->package.authors, ElementsAre("Brindlecove"));
    // The same version as the string above, in parsed form: 1.0.6 gives the numbers 1, 0 and 6
    // with both text parts empty. A version change has to touch both expectations.
    EXPECT_EQ(config->package.package_version, (SemanticVersion{1, 0, 6, "", ""}));
}

TEST(AppConfig, OneMainWindow) {
    auto config = build_config();
    ASSERT_TRUE(config.has_value());
    ASSERT_EQ(config->windows.size(), 1u);
    // Windows are looked up by label, and the result is a pointer that is null for an unknown
    // label, as the last line of this test checks. The assertion below has to come before the
    // first dereference.
    const WindowConfig* main = config->window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->title, "Brindlecove");
    EXPECT_EQ(main->url, "index.html");
    EXPECT_DOUBLE_EQ(main->width, 1080.0);
    EXPECT_DOUBLE_EQ(main->height, 760.0);
    // The flags are joined with &&, so a single false one fails the line without telling which.
    EXPECT_TRUE(main->create && main->resizable && main->maximizable && main->minimizable &&
                main->closable && main->visible && main->focus && main->decorations &&
                main->drag_drop_enabled && main->javascript_enabled);
    // Joined with || under EXPECT_FALSE, so each of these flags has to be false for the line to
    // pass.
    EXPECT_FALSE(main->center || main->fullscreen || main->maximized || main->transparent ||
                 main->always_on_top || main->zoom_hotkeys_enabled || main->incognito);
    EXPECT_EQ(config->window("other"), nullptr);
}

TEST(AppConfig, ProductionPolicy) {
    auto config = build_config();
    ASSERT_TRUE(config.has_value());
    const std::string& csp = config->security.csp;
    // The whole policy is compared as one string, so the order of directives and the spacing count
    // too. The adjacent literals join with nothing between them, which is why each piece but the
    // last ends in a space.
    EXPECT_EQ(csp,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob: https://*.fbcdn.net https://*.cdninstagram.com "
              "https://*.ytimg.com https:; media-src 'self' blob: https:; font-src 'self' data:; "
              "connect-src 'self' ipc: http://ipc.localhost https://api.brindlecove.com; "
              "object-src 'none'; base-uri 'self'; frame-src 'none'; form-action 'self'");
    // The cloud source is the origin of the built-in cloud address, without any path.
    EXPECT_THAT(std::string(runtime::cloud_config::kDefaultCloudApiUrl),
                HasSubstr("https://api.brindlecove.com"));
    // Equality alone would accept whatever development_policy() returns, so the next check also
    // pins its connect-src sources. The port 1420 there is the one in the build's dev_url.
    EXPECT_EQ(config->security.dev_csp, development_policy());
    EXPECT_THAT(config->security.dev_csp,
                HasSubstr("connect-src 'self' ipc: http://ipc.localhost "
                          "ws://localhost:1420 http://localhost:* https:"));
}

TEST(AppConfig, PluginSettings) {
    auto config = build_config();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->plugins.size(), 2u);
    auto updater = config->plugin("updater");
    EXPECT_EQ(updater["active"], true);
    // The size is asserted first because the next line reads element 0.
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    const std::string endpoint = updater["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/updates/latest.json"));
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 62u);
    // dump() without arguments writes compact JSON, so one string comparison covers the whole
    // nested value.
    EXPECT_EQ(config->plugin("deep-link").dump(), R"({"mobile":[{"scheme":["brindlecove"]}]})");
    EXPECT_TRUE(config->plugin("none").is_null());
    EXPECT_THAT(config->bundle.icons,
                ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"));
    EXPECT_EQ(config->build.dev_url, "http://localhost:1420/");
}

TEST(AppConfig, SemanticVersions) {
    struct Case {
        std::string_view text;
        bool ok;
        SemanticVersion version;
    };
    // The second row shows the split: "rc.1" after the hyphen, "build.5" after the plus. The
    // rejected rows have too few or too many numbers, a leading zero, a letter, nothing after the
    // hyphen, an underscore, or no text at all.
    const Case cases[] = {
        {"1.0.6", true, {1, 0, 6, "", ""}},
        {"10.20.30-rc.1+build.5", true, {10, 20, 30, "rc.1", "build.5"}},
        {"0.0.0", true, {0, 0, 0, "", ""}},
        {"1.0", false, {}},
        {"1.0.6.1", false, {}},
        {"01.0.6", false, {}},
        {"1.a.6", false, {}},
        {"1.0.6-", false, {}},
        {"1.0.6+bad_char", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto parsed = parse_semantic_version(c.text);
        // Stops the test on a mismatch, so the dereference below is reached only when a version
        // was parsed.
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*parsed, c.version);
        }
    }
}

TEST(AppConfig, ContextCarriesListsAndAssets) {
    auto context = build_context();
    ASSERT_TRUE(context.has_value());
    // Addresses are compared, not contents: an equal copy of the permissions or assets would fail.
    EXPECT_EQ(context->permissions, &page::permissions::compiled());
    EXPECT_EQ(context->assets, &page::assets::embedded());
}

}  // namespace
}  // namespace brindlecove::page::app_config
