/*
 * Checks how log text is masked and escaped, from a single value up to a whole line. The first
 * three tables cover the parts: masking a value, judging a field name, and making control
 * characters visible. The format_fields tests then cover them combined, where secret fields vanish
 * and the values left are masked. Each table is local to its test, so adding a row affects no
 * other test.
 */
#include "runtime/logging/sanitize.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brindlecove::runtime::logging {
namespace {

TEST(SanitizeValue, Table) {
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    };
    // The limit is 40 bytes: "code=" is 5 and the 35 x's bring it to 40, so only the pair's value
    // is masked. One more byte without white space and the whole value goes.
    const std::vector<Case> cases = {
        {"41 bytes without white space", std::string(41, 'a'), "<redacted>"},
        {"40 bytes without white space", std::string(40, 'a'), std::string(40, 'a')},
        {"40 bytes holding a secret pair", "code=" + std::string(35, 'x'), "code=<redacted>"},
        {"long with one space is only masked", std::string(50, 'a') + " " + std::string(49, 'b'),
         std::string(50, 'a') + " " + std::string(49, 'b')},
        {"long with a no-break space is only masked", std::string(50, 'a') + "\u00a0password=x",
         std::string(50, 'a') + "\u00a0password=<redacted>"},
        {"long text with a bearer token", "request failed: Bearer " + std::string(60, 'z'),
         "request failed: Bearer <redacted>"},
        {"short plain", "youtube", "youtube"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitize_value(c.value), c.expected) << c.name;
    }
}

TEST(IsSecretFieldName, Table) {
    for (const char* name : {"token", "secret", "password", "access_token", "refresh_token",
                             "authorization", "Authorization", "client_secret", "Access_Token",
                             "page_token", "user_password", "ID_TOKEN"}) {
        EXPECT_TRUE(is_secret_field_name(name)) << name;
    }
    // The secret word has to end the name, so token_type and the plural tokens fail. Fields called
    // code or api_key are therefore still written.
    for (const char* name : {"api_key", "code", "token_type", "connector", "message", "tokens",
                             "secretive", "password_hint", "error"}) {
        EXPECT_FALSE(is_secret_field_name(name)) << name;
    }
}

TEST(EscapeControls, NothingCanEndALineOrReorderWhatItReads) {
    struct Case {
        std::string value;
        std::string shown;
    };
    // The explicit length 5 keeps the bytes after the NUL, where a plain literal would stop.
    // Existing backslashes are not doubled, so a typed \n and an escaped newline look alike in the
    // output.
    const Case cases[] = {
        {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {std::string("nul\0x", 5), "nul\\0x"},
        {"\x1b[31mred", "\\u{1b}[31mred"},
        {"next\u0085line\u2028sep\u2029", "next\\u{85}line\\u{2028}sep\\u{2029}"},
        {"caf\u00e9 \\n stays", "caf\u00e9 \\n stays"},
        // A planted name that turns the rest of the line around: "tls\u202Egnp.exe".
        {"tls\u202egnp.exe", "tls\\u{202e}gnp.exe"},
        {"\u202a\u202b\u202c\u202d", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
        {"\u2066a\u2067b\u2068c\u2069", "\\u{2066}a\\u{2067}b\\u{2068}c\\u{2069}"},
        // Marks that only set a direction, and right-to-left text itself, are text.
        {"\u200f\u05e9\u05dc\u05d5\u05dd \u200e", "\u200f\u05e9\u05dc\u05d5\u05dd \u200e"},
        // Bytes that are not UTF-8, each on its own: a lone one, a truncated sequence, an
        // overlong NUL (which a lax reader would take for a line's end), an encoded surrogate.
        {"bad\xff byte", "bad\\x{ff} byte"},
        {"cut\xe2\x80", "cut\\x{e2}\\x{80}"},
        {"over\xc0\x80long", "over\\x{c0}\\x{80}long"},
        {"sur\xed\xa0\x80", "sur\\x{ed}\\x{a0}\\x{80}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape_controls(c.value), c.shown) << c.shown;
}

TEST(FormatFields, WritesMessageThenVisibleFieldsSanitised) {
    // The four secret names leave no trace, not even a mask. "api_key=key=value" survives because
    // values are masked before they are joined to their names; code is hidden for its 41 bytes,
    // not its name. Capitalised "Message" is an ordinary field.
    const Field fields[] = {
        {"client_secret", "s1"},
        {"connector", "youtube"},
        {"Access_Token", "s2"},
        {"page_token", "s3"},
        {"user_password", "s4"},
        {"api_key", "key=value"},
        {"code", std::string(41, 'c')},
        {"token_type", "Bearer abc"},
        {"Message", "hi"},
        {"count", 3},
        {"ok", true},
    };
    EXPECT_EQ(format_fields("sync failed", fields),
              "sync failed connector=youtube api_key=key=value code=<redacted> "
              "token_type=Bearer <redacted> Message=hi count=3 ok=true");
}

TEST(FormatFields, MessageFieldIsWrittenBareAndEscaped) {
    const Field fields[] = {{"token", "hidden"}, {"message", "second\nline"}};
    EXPECT_EQ(format_fields("first", fields), "first second\\nline");
    // Masking has to run before escaping: the authorization mask ends at the real newline, and
    // with that already escaped it would swallow "forged line" as well.
    EXPECT_EQ(format_fields("Authorization: Bearer x\nforged line", {}),
              "Authorization: <redacted>\\nforged line");
}

}  // namespace
}  // namespace brindlecove::runtime::logging
