#include "support/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace text = brindlecove::support::text;

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    const TextCase cases[] = {
        {"", ""},
        {"plain", "plain"},
        {" \t\n\v\f\r abc \r\n", "abc"},
        {"  inner  space  ", "inner  space"},
        {"\u0085\u00a0x\u1680\u2000", "x"},
        {"\u200a\u2028\u2029\u202f\u205f\u3000key\u3000", "key"},
        // Not White_Space: zero width space, Mongolian vowel separator, byte order mark.
        {"\u200bx\u200b", "\u200bx\u200b"},
        {"\u180ex", "\u180ex"},
        {"\ufeffx", "\ufeffx"},
        // An ill-formed byte is not white space and stops the trimming.
        {" \xff ", "\xff"},
        {"\xc2 ", "\xc2"},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trim(c.input), c.expected) << text::quoted(c.input);
    }
    EXPECT_EQ(text::trim_start(" \u3000a "), "a ");
    EXPECT_EQ(text::trim_end(" a\u00a0"), " a");
}

TEST(TextWhiteSpace, ListedCharactersOnly) {
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                       0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF}) {
        EXPECT_FALSE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_TRUE(text::contains_white_space("a\u00a0b"));
    EXPECT_FALSE(text::contains_white_space("a\xc2"));
    EXPECT_EQ(text::white_space_length_at("x\u3000", 1), 3U);
    EXPECT_EQ(text::white_space_length_at("x\u3000", 2), 0U);
}

TEST(TextUtf8, ValidityAndLossyDecoding) {
    const std::string r = "\ufffd";
    const TextCase cases[] = {
        {"", ""},
        {"ascii", "ascii"},
        {"\u00e9\u65e5\U0001F600", "\u00e9\u65e5\U0001F600"},
        {"\xc3", r},                          // truncated two-byte sequence
        {"a\xe2\x82", "a" + r},               // truncated three-byte sequence: one replacement
        {"\xc0\xaf", r + r},                  // overlong: never a valid start
        {"\xe0\x80\x80", r + r + r},          // overlong three-byte form
        {"\xed\xa0\x80", r + r + r},          // surrogate U+D800
        {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xf0\x9f\x98", r},                  // truncated four-byte sequence
        {"\x80\xbf", r + r},                  // lone continuation bytes
        // The example of maximal subparts from the Unicode standard.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::from_utf8_lossy(c.input), c.expected) << text::quoted(c.input);
        EXPECT_EQ(text::is_valid_utf8(c.input), c.input == c.expected) << text::quoted(c.input);
    }
}

// A name that is not UTF-8 goes into text with each bad byte as \x{hex}, the rest as it is.
TEST(TextUtf8, IllFormedBytesAreEscaped) {
    const TextCase cases[] = {
        {"", ""},
        {"notes.txt", "notes.txt"},
        {"\u00e9t\u00e9 \\x{ff}", "\u00e9t\u00e9 \\x{ff}"},
        {"\xff", "\\x{ff}"},
        {"notes-\xff.txt", "notes-\\x{ff}.txt"},
        {"old-\xe9t\xe9.env", "old-\\x{e9}t\\x{e9}.env"},
        {"a\xe2\x82"
         "b",
         "a\\x{e2}\\x{82}b"},
        {"\xed\xa0\x80", "\\x{ed}\\x{a0}\\x{80}"},
    };
    for (const auto& c : cases) {
        const std::string escaped = text::escape_ill_formed(c.input);
        EXPECT_EQ(escaped, c.expected) << text::quoted(c.input);
        EXPECT_TRUE(text::is_valid_utf8(escaped));
    }
}

TEST(TextUtf8, DecodeAndAppendRoundTrip) {
    for (char32_t c : {0x0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}) {
        std::string s;
        text::append_utf8(s, c);
        const auto cp = text::decode_at(s, 0);
        ASSERT_TRUE(cp.has_value());
        EXPECT_EQ(cp->value, c);
        EXPECT_EQ(cp->length, s.size());
    }
    EXPECT_FALSE(text::decode_at("\xe2\x82", 0).has_value());
    EXPECT_FALSE(text::decode_at("a", 1).has_value());
}

TEST(TextCase, AsciiOnlyFolding) {
    EXPECT_EQ(text::to_lower_ascii("AbC-Z09\u00c4\u00d6"), "abc-z09\u00c4\u00d6");
    EXPECT_TRUE(text::equals_ignore_ascii_case("Authorization:", "AUTHORIZATION:"));
    EXPECT_FALSE(text::equals_ignore_ascii_case("\u00c4", "\u00e4"));
    EXPECT_FALSE(text::equals_ignore_ascii_case("abc", "abcd"));
}

TEST(TextQuoted, EscapesLikeMessagesShowThem) {
    const TextCase cases[] = {
        {"", R"("")"},
        {"linkedin", R"("linkedin")"},
        {"it's fine", R"("it's fine")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string("\0\t\r\n", 4), R"("\0\t\r\n")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"no\u00a0break", R"("no\u{a0}break")"},        // space separator other than U+0020
        {"soft\u00adhyphen", R"("soft\u{ad}hyphen")"},  // format character
        {"zero\u200bwidth\u200d", R"("zero\u{200b}width\u{200d}")"},
        {"\u2028\u2029\u3000", R"("\u{2028}\u{2029}\u{3000}")"},
        {"\ufeffbom", R"("\u{feff}bom")"},
        {"e\u0301", R"("e\u{301}")"},          // combining mark
        {"\u20dd", R"("\u{20dd}")"},           // enclosing mark
        {"\u0915\u093f", "\"\u0915\u093f\""},  // spacing mark that is no grapheme extender
        {"\u09be", R"("\u{9be}")"},            // spacing mark that is one
        {"\ue000", R"("\u{e000}")"},           // private use
        {"\u0378", R"("\u{378}")"},            // unassigned
        {"\U000E0041", R"("\u{e0041}")"},      // tag character
        {"\u00e9\u65e5\U0001F600 ok", "\"\u00e9\u65e5\U0001F600 ok\""},
        {"bad\xff", "\"bad\ufffd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::quoted(c.input), c.expected);
    }
}

TEST(TextPeerText, LongTextIsCutOnACharacterBoundary) {
    const std::string ellipsis = "\u2026";
    const std::string a1023(1023, 'a');
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"short text unchanged", "boom", "boom"},
        {"empty", "", ""},
        {"exactly the limit unchanged", std::string(1024, 'a'), std::string(1024, 'a')},
        {"ASCII cut at the limit", std::string(5000, 'a'), std::string(1024, 'a') + ellipsis},
        // The limit falls inside a two-, three- and four-byte character: the cut goes before it.
        {"two-byte character across the limit", a1023 + "\u00e9tail", a1023 + ellipsis},
        {"three-byte character across the limit", a1023 + "\u65e5tail", a1023 + ellipsis},
        {"four-byte character across the limit", std::string(1022, 'a') + "\U0001F600tail",
         std::string(1022, 'a') + ellipsis},
        {"character ending at the limit kept", std::string(1022, 'a') + "\u00e9tail",
         std::string(1022, 'a') + "\u00e9" + ellipsis},
        {"stray continuation bytes cut at the limit", std::string(2000, '\x80'),
         std::string(1024, '\x80') + ellipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = text::cut_peer_text(c.input);
        EXPECT_EQ(cut, c.expected);
        if (text::is_valid_utf8(c.input)) {
            EXPECT_TRUE(text::is_valid_utf8(cut));
        }
    }
}

}  // namespace
