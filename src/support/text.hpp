#pragma once

// Text helpers shared by every subsystem: Unicode white space, UTF-8 checks and lossy decoding,
// ASCII case folding and the quoted form used inside messages.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecove::support::text {

// True for the characters with the Unicode White_Space property: U+0009 to U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// True for the characters that end a line of shown text or change the order it is read in: the
// C0 and C1 controls and DEL, U+2028 and U+2029, and the bidirectional embeddings, overrides and
// isolates (U+202A to U+202E, U+2066 to U+2069). A text that holds one can make what a person
// reads differ from what is there.
bool is_line_or_order_control(char32_t c);

// One decoded UTF-8 character: its code point and the number of bytes it occupies.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

// Decodes the character that starts at byte `pos` of `s`; nothing when the bytes there are not
// a well-formed UTF-8 sequence (or `pos` is at or past the end).
std::optional<CodePoint> decode_at(std::string_view s, std::size_t pos);

// Appends the UTF-8 form of `c` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

// Number of bytes of the white-space character at byte `pos` of `s`, or 0 when the character
// there is not white space (or not well-formed UTF-8).
std::size_t white_space_length_at(std::string_view s, std::size_t pos);

// Removes leading / trailing / surrounding white space (the list above). Bytes that are not
// well-formed UTF-8 are never white space and stop the trimming.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// True when `s` contains at least one white-space character.
bool contains_white_space(std::string_view s);

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal subpart
// (the rule of the Unicode standard, chapter 3, "U+FFFD Substitution of Maximal Subparts").
std::string from_utf8_lossy(std::string_view s);

// `s` with every byte that is no part of a well-formed UTF-8 character written as \x{hex} (a
// file name "\xff" as "\x{ff}"), the rest as it is: the one form in which a name that is not
// UTF-8 goes into a text bound for JSON, a log line or the page, where it could not go raw.
std::string escape_ill_formed(std::string_view s);

// `s` with the ASCII letters A-Z turned into a-z; every other byte unchanged.
std::string to_lower_ascii(std::string_view s);

// True when `a` and `b` are equal after folding only A-Z onto a-z.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// The quoted form of a text inside a message: the text between double quotes, with a backslash
// before each double quote and backslash, NUL, tab, carriage return and line feed written as
// \0, \t, \r and \n, and every other non-printable character or combining mark written as
// \u{hex} with its code point in lower-case hexadecimal. Ill-formed UTF-8 is first decoded
// lossily (each bad sequence becomes U+FFFD, which is printable).
std::string quoted(std::string_view s);

// The most bytes of a peer's text (an error detail or message, a preview of a body) that go on
// into a log line, an error text or the page.
inline constexpr std::size_t kPeerTextMaxBytes = 1024;

// `s` unchanged when it holds at most `max_bytes` bytes; else its longest start of at most
// `max_bytes` bytes that does not split a UTF-8 character, followed by "…" (U+2026).
std::string cut_peer_text(std::string_view s, std::size_t max_bytes = kPeerTextMaxBytes);

// Classification used by `quoted`. Non-printable: control and format characters (Cc, Cf),
// surrogates, private use, unassigned code points, line and paragraph separators and every
// space separator except U+0020. Combining mark: the Grapheme_Extend property (Mn, Me and the
// few Other_Grapheme_Extend characters).
bool is_printable(char32_t c);
bool is_grapheme_extend(char32_t c);

}  // namespace brindlecove::support::text
