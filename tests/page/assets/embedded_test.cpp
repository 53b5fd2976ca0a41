// The table the build packs from ui/: every reference of the page resolves inside the table,
// and the policy source it carries is the SHA-256 of the script bundle that is served.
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

TEST(EmbeddedTable, ShellReferencesHashedFilesThatExist) {
    const Table& table = embedded();
    auto shell = table.get("/index.html");
    ASSERT_TRUE(shell.has_value());
    const std::string html = text_of(*shell);
    EXPECT_THAT(html, HasSubstr("<title>Brindlecove</title>"));
    EXPECT_THAT(html, HasSubstr("id=\"root\""));
    // No inline script or style: the policy admits neither.
    EXPECT_THAT(html, Not(HasSubstr("<script>")));
    EXPECT_THAT(html, Not(HasSubstr("style=")));

    std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
    int found = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
         it != std::sregex_iterator(); ++it) {
        std::string path = (*it)[1];
        SCOPED_TRACE(path);
        EXPECT_NE(table.find(path), nullptr);
        ++found;
    }
    EXPECT_EQ(found, 3);  // favicon, module script, style sheet
    EXPECT_THAT(html, ::testing::ContainsRegex("/assets/index-[0-9a-f]{8}\\.js"));
}

TEST(EmbeddedTable, PolicyCarriesTheServedBundleDigest) {
    const Table& table = embedded();
    ASSERT_EQ(table.global_script_sources.size(), 1u);
    std::regex bundle(R"re(src="(/assets/index-[0-9a-f]{8}\.js)")re");
    std::smatch match;
    const std::string html = text_of(*table.get("/index.html"));
    ASSERT_TRUE(std::regex_search(html, match, bundle));
    auto script = serve(table, match[1].str(), std::nullopt);
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->content_type, "text/javascript");
    EXPECT_EQ(table.global_script_sources[0], sha256_source(script->body));

    auto page = serve(table, "/", std::string("script-src 'self'"));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->content_security_policy,
              "script-src 'self' " + std::string(table.global_script_sources[0]));
}

}  // namespace
}  // namespace brindlecove::page::assets
