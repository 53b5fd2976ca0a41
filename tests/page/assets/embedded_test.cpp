// The table the build packs from ui/: every reference of the page resolves inside the table,
// and the policy sources it carries are the SHA-256 digests of the scripts the document runs.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "page/assets/serve.hpp"
#include "page/assets/table.hpp"

namespace brindlecove::page::assets {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    unsigned char encoded[64];
    int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), n) + "'";
}

TEST(EmbeddedTable, IsSortedAndEveryEntryDecompresses) {
    const Table& table = embedded();
    ASSERT_FALSE(table.assets.empty());
    for (std::size_t i = 0; i < table.assets.size(); ++i) {
        SCOPED_TRACE(std::string(table.assets[i].path));
        EXPECT_TRUE(table.assets[i].path.starts_with("/"));
        if (i > 0) {
            EXPECT_LT(table.assets[i - 1].path, table.assets[i].path);
        }
        EXPECT_TRUE(table.get(table.assets[i].path).has_value());
    }
}

constexpr const char* kModule = "<script type=\"module\">";
constexpr const char* kClassic = "<script>";

// The bundle's module script, the early classic script and the style sheet come with the
// document: the page's first call needs no second round of requests.
// (Found without std::regex, whose matching recurses once per character of the bundle.)
std::string inline_script(const std::string& html, const std::string& open = kModule) {
    auto at = html.find(open);
    auto end = at == std::string::npos ? at : html.find("</script>", at);
    return end == std::string::npos ? std::string()
                                    : html.substr(at + open.size(), end - at - open.size());
}

// The document with its scripts and style sheet taken out.
std::string without_elements(std::string html) {
    for (const auto& [open, close] :
         {std::pair{kModule, "</script>"}, std::pair{kClassic, "</script>"},
          std::pair{"<style>", "</style>"}}) {
        for (auto at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
            auto end = html.find(close, at);
            html.erase(at, end == std::string::npos ? std::string::npos
                                                    : end + std::string_view(close).size() - at);
        }
    }
    return html;
}

TEST(EmbeddedTable, ShellCarriesTheBundleAndStyleAndReferencesFilesThatExist) {
    const Table& table = embedded();
    auto shell = table.get("/index.html");
    ASSERT_TRUE(shell.has_value());
    const std::string html = text_of(*shell);
    EXPECT_THAT(html, HasSubstr("<title>Brindlecove</title>"));
    EXPECT_THAT(html, HasSubstr("id=\"root\""));
    // Two scripts only, the early call and then the module, and no style attribute in the
    // document around them (the module's own text may well hold such words).
    const std::string around = without_elements(html);
    EXPECT_THAT(around, Not(HasSubstr("<script")));
    EXPECT_THAT(around, Not(HasSubstr("style=")));
    int modules = 0;
    for (auto at = html.find(kModule); at != std::string::npos; at = html.find(kModule, at + 1))
        ++modules;
    EXPECT_EQ(modules, 1);
    EXPECT_THAT(html, Not(HasSubstr("/assets/index-")));
    EXPECT_THAT(html, Not(HasSubstr("/assets/first-")));

    const std::string module = inline_script(html);
    ASSERT_FALSE(module.empty());
    EXPECT_THAT(module, HasSubstr("window.__BRINDLECOVE__"));
    const std::string early = inline_script(html, kClassic);
    EXPECT_THAT(early, HasSubstr("invoke(\"connector_list\")"));
    EXPECT_LT(html.find(kClassic), html.find(kModule));
    int sheets = 0;
    for (const Asset& asset : table.assets) {
        if (std::regex_match(std::string(asset.path),
                             std::regex(R"(/assets/index-[0-9a-f]{8}\.css)"))) {
            EXPECT_THAT(html, HasSubstr("<style>" + text_of(*table.get(asset.path)) + "</style>"));
            ++sheets;
        }
    }
    EXPECT_EQ(sheets, 1);

    std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
    int found = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
         it != std::sregex_iterator(); ++it) {
        std::string path = (*it)[1];
        SCOPED_TRACE(path);
        EXPECT_NE(table.find(path), nullptr);
        ++found;
    }
    EXPECT_GE(found, 1);  // the favicon, and the image the bundle names
}

TEST(EmbeddedTable, PolicyCarriesTheDigestsOfTheScriptsTheShellRuns) {
    const Table& table = embedded();
    const std::string html = text_of(*table.get("/index.html"));
    const std::string module = inline_script(html);
    const std::string early = inline_script(html, kClassic);
    ASSERT_FALSE(module.empty());
    ASSERT_FALSE(early.empty());
    std::vector<std::string> digests{
        sha256_source(std::vector<std::uint8_t>(module.begin(), module.end())),
        sha256_source(std::vector<std::uint8_t>(early.begin(), early.end()))};
    std::sort(digests.begin(), digests.end());
    EXPECT_EQ(std::vector<std::string>(table.global_script_sources.begin(),
                                       table.global_script_sources.end()),
              digests);

    // The bundle is in the table under its hashed name as well, byte for byte the same.
    bool served = false;
    for (const Asset& asset : table.assets) {
        if (std::regex_match(std::string(asset.path),
                             std::regex(R"(/assets/index-[0-9a-f]{8}\.js)"))) {
            auto script = serve(table, std::string(asset.path), std::nullopt);
            ASSERT_TRUE(script.has_value());
            EXPECT_EQ(script->content_type, "text/javascript");
            EXPECT_EQ(text_of(script->body), module);
            served = true;
        }
    }
    EXPECT_TRUE(served);

    auto page = serve(table, "/", std::string("script-src 'self'"));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->content_security_policy, "script-src 'self' " + digests[0] + " " + digests[1]);
}

}  // namespace
}  // namespace brindlecove::page::assets
