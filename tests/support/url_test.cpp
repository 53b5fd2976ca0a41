#include "support/url.hpp"

#include <gtest/gtest.h>

namespace url = brindlecove::support::url;

namespace {

TEST(UrlEncoding, QueryValuesAreFormEncoded) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b", "a+b"},
        {"id,name", "id%2Cname"},
        {"a+b", "a%2Bb"},
        {"~", "%7E"},
        {"https://x/cb?a=1&b=2#f", "https%3A%2F%2Fx%2Fcb%3Fa%3D1%26b%3D2%23f"},
        {"attachments{mime_type}", "attachments%7Bmime_type%7D"},
        {"\u00e9", "%C3%A9"},
        {std::string("\0\n", 2), "%00%0A"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(url::encode_query_value(plain), encoded);
    }
    EXPECT_EQ(url::form_encode({{"grant_type", "refresh_token"}, {"scope", "a b,c"}, {"e", ""}}),
              "grant_type=refresh_token&scope=a+b%2Cc&e=");
    EXPECT_EQ(url::form_encode({}), "");
}

TEST(UrlEncoding, PathSegmentCannotLeaveItsSegment) {
    const std::pair<std::string, std::string> cases[] = {
        {"1234567890_abc-XYZ~", "1234567890_abc-XYZ~"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"../me", "%2E%2E%2Fme"},
        {"a/b?c#d", "a%2Fb%3Fc%23d"},
        {"a b+c%", "a%20b%2Bc%25"},
        {"\u00e9", "%C3%A9"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(url::encode_path_segment(plain), encoded);
    }
}

TEST(UrlEncoding, FormDecodingKeepsOrderAndRepeats) {
    const url::Pairs expected = {{"code", "a b c"}, {"state", "x"},  {"flag", ""},
                                 {"", "v"},         {"k", "1=2"},    {"state", "y"},
                                 {"bad", "\ufffd"}, {"raw", "%zz%4"}};
    EXPECT_EQ(url::form_decode("code=a%20b+c&state=x&&flag&=v&k=1=2&state=y&bad=%FF&raw=%zz%4"),
              expected);
    EXPECT_TRUE(url::form_decode("").empty());
    EXPECT_EQ(url::percent_decode("a%2Fb%2fc+d%"), "a/b/c+d%");
}

TEST(UrlParse, SplitsAnAbsoluteUrl) {
    auto u = url::parse("HTTPS://user:pa%40ss@Example.COM:8443/a/b%2Fc?x=1&y=%20#frag");
    ASSERT_TRUE(u.has_value()) << u.error().message;
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->host, "example.com");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->user, "user");
    EXPECT_EQ(u->password, "pa%40ss");
    EXPECT_EQ(u->path, "/a/b%2Fc");
    EXPECT_EQ(u->query, "x=1&y=%20");
    EXPECT_EQ(u->fragment, "frag");
    EXPECT_EQ(u->href, "https://user:pa%40ss@Example.COM:8443/a/b%2Fc?x=1&y=%20#frag");
}

// The text written back is what a browser given it would open: the host a lenient reading finds
// is written out in full.
TEST(UrlParse, WritesTheUrlBackFromItsParts) {
    EXPECT_EQ(url::parse("http://localhost").value().href, "http://localhost/");
    EXPECT_EQ(url::parse("https://x.example/a/../b?q").value().href, "https://x.example/b?q");
    EXPECT_EQ(url::parse("https:///x.example/p").value().href, "https://x.example/p");
}

TEST(UrlParse, DefaultsAndAbsentParts) {
    auto u = url::parse("http://localhost");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->host, "localhost");
    EXPECT_EQ(u->port, std::nullopt);
    EXPECT_EQ(u->port_or_default(), 80);
    EXPECT_EQ(u->user, std::nullopt);
    EXPECT_EQ(u->password, std::nullopt);
    EXPECT_EQ(u->path, "/");
    EXPECT_EQ(u->query, std::nullopt);

    auto v6 = url::parse("https://[::1]:9000/x");
    ASSERT_TRUE(v6.has_value());
    EXPECT_EQ(v6->host, "[::1]");
    EXPECT_EQ(v6->port, 9000);

    auto ftp = url::parse("ftp://files.example.com/");
    ASSERT_TRUE(ftp.has_value());
    EXPECT_EQ(ftp->port_or_default(), 21);

    auto other = url::parse("custom://h/");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->scheme, "custom");
    EXPECT_EQ(other->port_or_default(), std::nullopt);
}

TEST(UrlParse, CredentialsAreReported) {
    auto pw_only = url::parse("https://:secret@example.com/");
    ASSERT_TRUE(pw_only.has_value());
    EXPECT_EQ(pw_only->password, "secret");
    EXPECT_TRUE(!pw_only->user || pw_only->user->empty());

    auto user_only = url::parse("https://someone@example.com/");
    ASSERT_TRUE(user_only.has_value());
    EXPECT_EQ(user_only->user, "someone");
    EXPECT_EQ(user_only->password, std::nullopt);
}

TEST(UrlParse, RefusesWhatIsNoAbsoluteUrl) {
    for (const char* bad : {"", "not a url", "example.com/path", "https://example.com:99999/",
                            "https://exa mple.com/", "http://"}) {
        EXPECT_FALSE(url::parse(bad).has_value()) << bad;
    }
    EXPECT_FALSE(url::parse(std::string("https://a\0b/", 12)).has_value());
}

TEST(UrlOrigin, ComparesSchemeHostAndEffectivePort) {
    auto origin_of = [](const char* text) { return url::origin(url::parse(text).value()); };
    EXPECT_EQ(origin_of("https://Api.Example.com:443/a?b"), origin_of("https://api.example.com"));
    EXPECT_NE(origin_of("https://api.example.com"), origin_of("http://api.example.com"));
    EXPECT_NE(origin_of("https://api.example.com"), origin_of("https://api.example.com:8443"));
    EXPECT_NE(origin_of("https://api.example.com"), origin_of("https://example.com"));
    EXPECT_EQ(origin_of("https://api.example.com:443/x").to_string(), "https://api.example.com");
    EXPECT_EQ(origin_of("http://127.0.0.1:8080/x").to_string(), "http://127.0.0.1:8080");
}

}  // namespace
