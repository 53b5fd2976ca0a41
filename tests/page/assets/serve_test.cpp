/*
 * Feeds small hand-built tables to serve and checks the body, content type and policy of the
 * response, or the kind of error. Texts are compressed with Brotli first, because serve expects
 * stored bytes in that form and hands back the decompressed document. Most tests share the table
 * in Fixture; those on nonces, missing assets and corrupt bytes build their own, since they need a
 * shell, or the lack of one, that Fixture does not offer. The policy passed in stands for the
 * configured one, and the tests compare it with what comes back after sources are added.
 */
#include "page/assets/serve.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlecove::page::assets {
namespace {

using ::testing::HasSubstr;

std::vector<std::uint8_t> compress(std::string_view text) {
    // Sized to the encoder's own upper bound plus some slack, so the one-shot call below has room
    // for its whole output.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    // `size` goes in as the capacity of the buffer and comes out as the number of bytes written,
    // which is why the vector is cut to it afterwards.
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// The texts from here to kHelp all differ, so comparing a body is enough to tell which entry of
// the table was served.
constexpr std::string_view kShell =
    "<!doctype html><html><head><title>Brindlecove</title>"
    "<script type=\"module\" src=\"/assets/index-1.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>";
constexpr std::string_view kScript = "console.log('bundle');";
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
constexpr std::string_view kSvg =
    "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>";
constexpr std::string_view kSettings = "<!doctype html><p>settings</p>";
constexpr std::string_view kHelp = "<!doctype html><p>help</p>";

// A small table in the generated form: sorted paths, one global script hash.
struct Fixture {
    // Members are initialised in the order they are declared, so the compressed buffers have to
    // stand before `assets`, and `assets` and `script_sources` before `table`. Moving one of them
    // down would build the later ones from objects that do not exist yet.
    std::vector<std::uint8_t> shell = compress(kShell);
    std::vector<std::uint8_t> script = compress(kScript);
    std::vector<std::uint8_t> png = compress(kPng);
    std::vector<std::uint8_t> svg = compress(kSvg);
    std::vector<std::uint8_t> settings = compress(kSettings);
    std::vector<std::uint8_t> help = compress(kHelp);
    // A new entry has to go in at its sorted place by path, as "/help/index.html" stands before
    // "/index.html".
    std::vector<Asset> assets{
        {"/assets/index-1.js", script}, {"/assets/logo-1.png", png}, {"/help/index.html", help},
        {"/index.html", shell},         {"/logo.svg", svg},          {"/settings.html", settings},
    };
    std::vector<std::string_view> script_sources{"'sha256-abc='"};
    Table table{assets, script_sources, {}, {}};
};

const std::optional<std::string> kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

std::string body_of(const Response& response) {
    return std::string(response.body.begin(), response.body.end());
}

TEST(Serve, ResolvesPathsAndFallbacks) {
    struct Case {
        std::string_view request;
        std::string_view body;
        std::string_view type;
    };
    // Each row gives the request, the body expected and its type. "%69" decodes to "i", so
    // "/assets/%69ndex-1.js" finds the script itself, while "/help" has no entry of its own and
    // ends at "/help/index.html".
    const Case cases[] = {
        {"/", kShell, "text/html"},
        {"", kShell, "text/html"},
        {"/index.html", kShell, "text/html"},
        {"/index.html/", kShell, "text/html"},
        {"/assets/index-1.js", kScript, "text/javascript"},
        {"/assets/index-1.js/", kScript, "text/javascript"},
        {"/assets/%69ndex-1.js", kScript, "text/javascript"},
        {"/assets/logo-1.png", kPng, "image/png"},
        {"/logo.svg", kSvg, "image/svg+xml"},
        // Companions ending in ".html" and "/index.html".
        {"/settings", kSettings, "text/html"},
        {"/help", kHelp, "text/html"},
        {"/help/", kHelp, "text/html"},
        // A client route and a missing file: the shell document, typed by its content.
        {"/connectors/youtube", kShell, "text/html"},
        {"/assets/missing-9.js", kShell, "text/html"},
        {"/assets/missing.png", kShell, "text/html"},
        // Ill-formed UTF-8 after decoding is replaced, not rejected.
        {"/caf%C3", kShell, "text/html"},
    };
    Fixture fixture;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        auto response = serve(fixture.table, c.request, kPolicy);
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(body_of(*response), c.body);
        EXPECT_EQ(response->content_type, c.type);
        // The header follows the type served, not the path asked for: "/assets/missing.png" falls
        // back to the shell, so it is text/html and carries a policy, while the real PNG has none.
        EXPECT_EQ(response->content_security_policy.has_value(), c.type == "text/html");
    }
}

TEST(Serve, HtmlPolicyCarriesTheBundleHash) {
    Fixture fixture;
    auto response = serve(fixture.table, "/", kPolicy);
    ASSERT_TRUE(response.has_value());
    // The table's one script source lands at the end of script-src, and the other two directives
    // come through unchanged.
    EXPECT_EQ(response->content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-abc='; "
              "style-src 'self' 'unsafe-inline'");
}

TEST(Serve, NoPolicyConfiguredSendsNoHeader) {
    Fixture fixture;
    // The table still holds a script source here, but with no configured policy there is nothing
    // to add it to, so no header is made up from it.
    auto response = serve(fixture.table, "/", std::nullopt);
    ASSERT_TRUE(response.has_value());
    EXPECT_FALSE(response->content_security_policy.has_value());
}

TEST(Serve, NoncePlaceholdersAreReplacedAndAdmitted) {
    std::string document = std::string("<!doctype html><script nonce=\"") +
                           std::string(policy::kScriptNoncePlaceholder) +
                           "\">1</script><style nonce=\"" +
                           std::string(policy::kStyleNoncePlaceholder) + "\"></style>";
    std::vector<std::uint8_t> shell = compress(document);
    std::vector<Asset> assets{{"/index.html", shell}};
    // No script sources in this table, so what the policy gains below can come from the nonces
    // alone.
    Table table{assets, {}, {}, {}};
    int calls = 0;
    // A counting generator makes the nonces predictable. It also pins the order of the calls: the
    // script placeholder takes "n1" and the style placeholder "n2".
    auto response = serve(table, "/", kPolicy, [&] { return "n" + std::to_string(++calls); });
    ASSERT_TRUE(response.has_value());
    EXPECT_THAT(body_of(*response), HasSubstr("<script nonce=\"n1\">"));
    EXPECT_THAT(body_of(*response), HasSubstr("<style nonce=\"n2\">"));
    // Each nonce has to show up both in the markup and in its own directive, or the browser would
    // not match the element to the policy.
    EXPECT_EQ(response->content_security_policy,
              "default-src 'self'; script-src 'self' 'nonce-n1'; "
              "style-src 'self' 'unsafe-inline' 'nonce-n2'");
}

TEST(Serve, FailsWhenNothingMatches) {
    std::vector<std::uint8_t> script = compress(kScript);
    // Without "/index.html" the usual fallback to the shell has nothing to serve, which is how a
    // request gets as far as AssetNotFound.
    std::vector<Asset> assets{{"/assets/index-1.js", script}};
    Table table{assets, {}, {}, {}};
    auto response = serve(table, "/anything", kPolicy);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, ServeErrorKind::AssetNotFound);
    // The message names the path without its leading slash.
    EXPECT_EQ(response.error().message, "asset not found: anything");
}

TEST(Serve, CorruptStoredBytesAreAnError) {
    // These four bytes are not a valid Brotli stream. The path itself is found, so the failure
    // must be reported as Corrupt and not as a missing asset.
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    std::vector<Asset> assets{{"/index.html", garbage}};
    Table table{assets, {}, {}, {}};
    auto response = serve(table, "/", kPolicy);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, ServeErrorKind::Corrupt);
}

}  // namespace
}  // namespace brindlecove::page::assets
