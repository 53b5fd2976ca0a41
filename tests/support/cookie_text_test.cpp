/*
 * Checks the conversion between Set-Cookie text and a Cookie value in both directions, and the
 * lookup of a single attribute in raw text. Writing has one fixed attribute order, while reading
 * takes attributes in any order and drops those it cannot use, refusing the text only when the
 * leading name and value are bad. Whole Cookie values are compared, so an attribute set by mistake
 * fails a case as surely as a missing one.
 */
#include "support/cookie_text.hpp"

#include <gtest/gtest.h>

namespace cookie = brindlecove::support::cookie;
using cookie::Cookie;
using cookie::SameSite;

namespace {

constexpr std::int64_t kOct2026 = 1'792'567'680;  // Wed, 21 Oct 2026 07:28:00 GMT

TEST(CookieText, WritesTheAttributesInOurOrder) {
    // Fields not named in a case stay unset and write nothing, while an empty value still writes
    // "a=". The third case sets every attribute and so fixes the full order.
    const std::pair<Cookie, const char*> cases[] = {
        {{.name = "a", .value = "1"}, "a=1"},
        {{.name = "a", .value = ""}, "a="},
        {{.name = "sp_dc",
          .value = "AQB",
          .http_only = true,
          .same_site = SameSite::None,
          .partitioned = true,
          .secure = true,
          .path = "/",
          .domain = "spotify.com",
          .max_age = 3600,
          .expires_unix = kOct2026},
         "sp_dc=AQB; HttpOnly; SameSite=None; Partitioned; Secure; Path=/; Domain=spotify.com; "
         "Max-Age=3600; Expires=Wed, 21 Oct 2026 07:28:00 GMT"},
        // A partitioned cookie is always written Secure; the domain loses its leading dots.
        {{.name = "p", .value = "v", .partitioned = true, .domain = "..example.com"},
         "p=v; Partitioned; Secure; Domain=example.com"},
        {{.name = "s", .value = "v", .same_site = SameSite::Strict, .path = "/x"},
         "s=v; SameSite=Strict; Path=/x"},
    };
    for (const auto& [c, expected] : cases)
        EXPECT_EQ(cookie::to_text(c), expected);
}

TEST(CookieText, ReadsAnySetCookieValue) {
    // The second case expects secure although its text has no Secure, because Partitioned implies
    // it. Only the first '=' separates name from value, so "a%20b=c" keeps its own. In the third,
    // a path without a leading slash, an empty domain and a signed "+5" are all dropped.
    const std::pair<const char*, Cookie> cases[] = {
        {"sp_dc=AQB; HttpOnly; SameSite=Lax; Secure; Path=/; Domain=spotify.com; "
         "Expires=Wed, 21 Oct 2026 07:28:00 GMT",
         {.name = "sp_dc",
          .value = "AQB",
          .http_only = true,
          .same_site = SameSite::Lax,
          .secure = true,
          .path = "/",
          .domain = "spotify.com",
          .expires_unix = kOct2026}},
        // Any order and case; leading dots and upper case leave the domain; values as they are.
        {" id = a%20b=c ; domain=.Spotify.COM; max-age=-1; samesite=strict; partitioned",
         {.name = "id",
          .value = "a%20b=c",
          .same_site = SameSite::Strict,
          .partitioned = true,
          .secure = true,
          .domain = "spotify.com",
          .max_age = -1}},
        // Attributes that do not read are left out; the last of a repeated one counts.
        {"n=v; SameSite=sometimes; Path=relative; Domain=; Max-Age=+5; Expires=soon; Path=/a; "
         "Path=/b; Unknown=1",
         {.name = "n", .value = "v", .path = "/b"}},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = cookie::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST(CookieText, RefusesWhatIsNoCookie) {
    // "novalue; a=b" is refused because the pair must come first, and " =v" because its name is
    // empty once trimmed. The last three contain control characters in the name or the value.
    for (const char* text :
         {"", "novalue", "novalue; a=b", "=v", " =v; Secure", "a\tb=v", "a=v\x01", "a=\x7f"}) {
        EXPECT_FALSE(cookie::parse(text)) << text;
    }
}

TEST(CookieText, WhatItWritesReadsBackTheSame) {
    const Cookie c{.name = "sp_key",
                   .value = "x=y",
                   .http_only = true,
                   .same_site = SameSite::None,
                   .secure = true,
                   .path = "/",
                   .domain = "artists.spotify.com",
                   .expires_unix = kOct2026};
    // A failed parse holds no value and compares unequal, so this needs no separate check for
    // success.
    EXPECT_EQ(cookie::parse(cookie::to_text(c)), c);
    // Leading dots go with the white space between them.
    EXPECT_EQ(cookie::parse("a=b; Domain=. .Example.com")->domain, "example.com");
}

TEST(CookieText, FindsAttributesOnlyAfterTheNameAndValue) {
    // The name matches whatever its case, and the first match wins: an exact-case search would
    // answer "other.com". This differs from parse, where the last of a repeated attribute counts.
    EXPECT_EQ(cookie::attribute("a=b; Domain=spotify.com; domain=other.com", "domain"),
              "spotify.com");
    // A flag that is present answers an empty string, which is distinct from the empty result for
    // an absent attribute.
    EXPECT_EQ(cookie::attribute("a=b; Secure", "secure"), "");
    EXPECT_FALSE(cookie::attribute("a=domain=spotify.com", "domain"));
    EXPECT_FALSE(cookie::attribute("domain=spotify.com", "domain"));
    // The text after a slash is still part of the value of Path, since only a semicolon starts a
    // new attribute.
    EXPECT_FALSE(cookie::attribute("a=b; Path=/domain=x", "domain"));
}

}  // namespace
