// The table the build packs from ui/: every reference of the page resolves inside the table,
// and the policy source it carries is the SHA-256 of the script bundle the document runs.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// The bundle's module script and the style sheet come with the document: the page's first call
// needs no second round of requests.
// (Found without std::regex, whose matching recurses once per character of the bundle.)
std::string inline_module(const std::string& html) {
    const std::string open = "<script type=\"module\">";
    auto at = html.find(open);
    auto end = at == std::string::npos ? at : html.find("</script>", at);
    return end == std::string::npos ? std::string()
                                    : html.substr(at + open.size(), end - at - open.size());
}

// The document with its module script and style sheet taken out.
std::string without_elements(std::string html) {
    for (const auto& [open, close] :
         {std::pair{"<script type=\"module\">", "</script>"}, std::pair{"<style>", "</style>"}}) {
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
    // One script only, the module, and no style attribute in the document around it (the
    // module's own text may well hold such words).
    const std::string around = without_elements(html);
    EXPECT_THAT(around, Not(HasSubstr("<script")));
    EXPECT_THAT(around, Not(HasSubstr("style=")));
    int modules = 0;
    for (auto at = html.find("<script type=\"module\">"); at != std::string::npos;
         at = html.find("<script type=\"module\">", at + 1))
        ++modules;
    EXPECT_EQ(modules, 1);
    EXPECT_THAT(html, Not(HasSubstr("/assets/index-")));

    const std::string module = inline_module(html);
    ASSERT_FALSE(module.empty());
    EXPECT_THAT(module, HasSubstr("window.__BRINDLECOVE__"));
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

TEST(EmbeddedTable, PolicyCarriesTheDigestOfTheModuleTheShellRuns) {
    const Table& table = embedded();
    ASSERT_EQ(table.global_script_sources.size(), 1u);
    const std::string module = inline_module(text_of(*table.get("/index.html")));
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(table.global_script_sources[0],
              sha256_source(std::vector<std::uint8_t>(module.begin(), module.end())));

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
    EXPECT_EQ(page->content_security_policy,
              "script-src 'self' " + std::string(table.global_script_sources[0]));
}

}  // namespace
}  // namespace brindlecove::page::assets
