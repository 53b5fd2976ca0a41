/*
 * Decodes, classifies, trims and rewrites UTF-8 text held as plain bytes. The scanning loops rest
 * on step_at, which reads one sequence and reports either a code point or how many bad bytes to
 * pass over; its length is at least 1, so a loop that adds it moves on and ends. decode_at wraps
 * it for callers that want whole characters only. Character classes are fixed comparisons or a
 * binary search in range tables, and nothing is kept between calls.
 */
#include "support/text.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "support/unicode_tables.hpp"

namespace brindlecove::support::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The outcome of reading one UTF-8 sequence: a code point, or the length of the maximal
// subpart of an ill-formed sequence (at least one byte).
struct Step {
    // When this is false, value is 0 and does not mean a NUL character; only length may be used.
    bool valid;
    char32_t value;
    std::size_t length;
};

// The bytes are unsigned because a plain char may be signed, which would put 0x80 to 0xFF below
// zero.
bool in_range(unsigned char b, unsigned char lo, unsigned char hi) {
    return b >= lo && b <= hi;
}

// Needs pos < s.size(), as the first byte is read unchecked. The lead byte gives the count of
// continuation bytes and the top bits, and each continuation byte adds six more: E2 82 AC starts
// at 0x02, grows to 0x82 and ends as 0x20AC.
Step step_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        return {true, b0, 1};
    }
    std::size_t need = 0;
    // These bounds hold for the second byte only. Some lead bytes narrow them below; later bytes
    // may be anything from 0x80 to 0xBF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t value = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (in_range(b0, 0xC2, 0xDF)) {
        need = 1;
        value = b0 & 0x1F;
    } else if (in_range(b0, 0xE0, 0xEF)) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) {
            lo = 0xA0;  // no overlong forms
        } else if (b0 == 0xED) {
            hi = 0x9F;  // no surrogates
        }
    } else if (in_range(b0, 0xF0, 0xF4)) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) {
            lo = 0x90;  // no overlong forms
        } else if (b0 == 0xF4) {
            hi = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        // A continuation byte, 0xC0, 0xC1 or anything above 0xF4 cannot start a character and is
        // passed over alone.
        return {false, 0, 1};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= s.size()) {
            // The text ends inside the character. The bytes read so far count as one bad piece: E2
            // 82 at the end gives length 2.
            return {false, 0, i};
        }
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const bool ok = i == 1 ? in_range(b, lo, hi) : in_range(b, 0x80, 0xBF);
        if (!ok) {
            // The byte that does not fit is not counted, since it may start a character itself:
            // for E2 41 the length is 1 and the next step reads the 'A'.
            return {false, 0, i};
        }
        value = (value << 6) | (b & 0x3F);
    }
    return {true, value, need + 1};
}

// The table must be sorted by first and its ranges must not overlap. The search finds the first
// range that starts after c, so only the one before it can hold c; when there is none before it, c
// lies below the whole table.
bool in_table(const detail::CodePointRange* table, std::size_t size, char32_t c) {
    const auto* end = table + size;
    const auto* it = std::upper_bound(
        table, end, c, [](char32_t v, const detail::CodePointRange& r) { return v < r.first; });
    return it != table && c <= (it - 1)->last;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_line_or_order_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

std::optional<CodePoint> decode_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) {
        return std::nullopt;
    }
    const Step step = step_at(s, pos);
    if (!step.valid) {
        return std::nullopt;
    }
    return CodePoint{step.value, step.length};
}

// The limits are tested in rising order, so each code point gets its shortest form. U+2026 takes
// the three-byte branch and becomes E2 80 A6.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t white_space_length_at(std::string_view s, std::size_t pos) {
    const auto cp = decode_at(s, pos);
    return cp && is_white_space(cp->value) ? cp->length : 0;
}

std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    // A length of 0 ends the loop at the first other character, at a bad byte and at the end of
    // the text.
    while (std::size_t n = white_space_length_at(s, pos)) {
        pos += n;
    }
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
    for (;;) {
        // Every white-space character is one to three bytes long.
        std::size_t strip = 0;
        // The length found must equal the bytes tried, so that the character ends exactly where
        // the text does. For a final E3 80 80 (U+3000), 1 and 2 bytes start on a continuation byte
        // and fail, and 3 bytes match.
        for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
            if (white_space_length_at(s, s.size() - len) == len) {
                strip = len;
                break;
            }
        }
        if (strip == 0) {
            return s;
        }
        s.remove_suffix(strip);
    }
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

bool contains_white_space(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const Step step = step_at(s, pos);
        if (step.valid && is_white_space(step.value)) {
            return true;
        }
        // Bad bytes are passed over, so white space after them is still found.
        pos += step.length;
    }
    return false;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const Step step = step_at(s, pos);
        if (!step.valid) {
            return false;
        }
        pos += step.length;
    }
    return true;
}

std::string from_utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const Step step = step_at(s, pos);
        if (step.valid) {
            out.append(s.substr(pos, step.length));
        } else {
            // The replacement takes three bytes, so the output can outgrow the reserved size: FF
            // 41 becomes EF BF BD 41.
            append_utf8(out, kReplacement);
        }
        pos += step.length;
    }
    return out;
}

std::string escape_ill_formed(std::string_view s) {
    if (is_valid_utf8(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t pos = 0; pos < s.size();) {
        if (const auto cp = decode_at(s, pos)) {
            out.append(s.substr(pos, cp->length));
            pos += cp->length;
            continue;
        }
        // Moves one byte at a time, so each bad byte keeps its value: E2 82 at the end gives
        // \x{e2}\x{82}, where from_utf8_lossy writes a single U+FFFD.
        out.append(fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(s[pos])));
        ++pos;
    }
    return out;
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so none is taken for a letter,
    // and the locale plays no part.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string cut_peer_text(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) {
        return std::string(s);
    }
    // A UTF-8 character is at most four bytes: step back over at most three continuation
    // bytes (10xxxxxx) to the start of the character the limit falls in.
    std::size_t cut = max_bytes;
    // Reading s[cut] stays in bounds because the text is longer than max_bytes here. For 61 E2 82
    // AC and a limit of 3, cut moves from AC over 82 to E2 and stops at 1, which leaves "a" before
    // the mark.
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80;
         ++step) {
        --cut;
    }
    if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) {
        cut = max_bytes;  // not UTF-8 here: any cut is as good
    }
    std::string out(s.substr(0, cut));
    // The mark comes on top of the limit, so the result can be max_bytes + 3 bytes long.
    out += "\xe2\x80\xa6";  // …
    return out;
}

bool is_printable(char32_t c) {
    return !in_table(detail::kNonPrintable, detail::kNonPrintable_size, c);
}

bool is_grapheme_extend(char32_t c) {
    return in_table(detail::kGraphemeExtend, detail::kGraphemeExtend_size, c);
}

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (std::size_t pos = 0; pos < s.size();) {
        const Step step = step_at(s, pos);
        const char32_t c = step.valid ? step.value : kReplacement;
        switch (c) {
            case U'\0':
                out += "\\0";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            default:
                if (is_grapheme_extend(c) || !is_printable(c)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    append_utf8(out, c);
                }
        }
        pos += step.length;
    }
    out.push_back('"');
    return out;
}

}  // namespace brindlecove::support::text
