/*
 * Builds the wording of JSON errors: fixed texts and categories for syntax failures, and assembled
 * sentences for values of the wrong type, bad values and missing or repeated fields. A reader's
 * complaint is put together from two phrases, one from the unexpected_ functions saying what was
 * found and one saying what was wanted, joined by invalid_type or invalid_value. Error::to_string
 * then adds the position when there is one. The functions keep no state between calls; they return
 * either views of string literals or strings that own their text.
 */
#include "support/json_error.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "support/text.hpp"

namespace brindlecove::support::json {

// The switch has no default, so a compiler can warn when a new Category is left out. The return
// after it only serves a value outside the listed ones.
std::string_view category_name(Category category) {
    switch (category) {
        case Category::Syntax:
            return "Syntax";
        case Category::Data:
            return "Data";
        case Category::Eof:
            return "Eof";
        case Category::Io:
            return "Io";
    }
    return "Data";
}

std::string Error::to_string() const {
    if (!has_position()) {
        return message;
    }
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace messages {

std::string_view syntax_text(Syntax code) {
    switch (code) {
        case Syntax::EofWhileParsingList:
            return "EOF while parsing a list";
        case Syntax::EofWhileParsingObject:
            return "EOF while parsing an object";
        case Syntax::EofWhileParsingString:
            return "EOF while parsing a string";
        case Syntax::EofWhileParsingValue:
            return "EOF while parsing a value";
        case Syntax::ExpectedColon:
            return "expected `:`";
        case Syntax::ExpectedListCommaOrEnd:
            return "expected `,` or `]`";
        case Syntax::ExpectedObjectCommaOrEnd:
            return "expected `,` or `}`";
        case Syntax::ExpectedSomeIdent:
            return "expected ident";
        case Syntax::ExpectedSomeValue:
            return "expected value";
        case Syntax::InvalidEscape:
            return "invalid escape";
        case Syntax::InvalidNumber:
            return "invalid number";
        case Syntax::NumberOutOfRange:
            return "number out of range";
        case Syntax::InvalidUnicodeCodePoint:
            return "invalid unicode code point";
        case Syntax::ControlCharacterWhileParsingString:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Syntax::KeyMustBeAString:
            return "key must be a string";
        case Syntax::LoneLeadingSurrogateInHexEscape:
            return "lone leading surrogate in hex escape";
        case Syntax::TrailingComma:
            return "trailing comma";
        case Syntax::TrailingCharacters:
            return "trailing characters";
        case Syntax::RecursionLimitExceeded:
            return "recursion limit exceeded";
    }
    return "expected value";
}

// Codes for text that ended too early become Eof and the rest fall to Syntax. A new end-of-text
// code must be added to this list, or it is silently classed as Syntax.
Category syntax_category(Syntax code) {
    switch (code) {
        case Syntax::EofWhileParsingList:
        case Syntax::EofWhileParsingObject:
        case Syntax::EofWhileParsingString:
        case Syntax::EofWhileParsingValue:
            return Category::Eof;
        default:
            return Category::Syntax;
    }
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
    // The repeated key was read from the input, so it is cut before it is quoted, whereas
    // missing_field inserts its key whole.
    return fmt::format("duplicate field `{}`", text::cut_peer_text(key));
}

// Both phrases go in unchanged, so unexpected must already carry its kind and quoting, as in
// "invalid type: integer `5`, expected a string".
std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

// The wording follows the number of names: "expected `a`", "expected `a` or `b`", or "expected one
// of `a`, `b`, `c`". names must point to at least count entries; with a count of 0 it is not read,
// so it may be null.
std::string unknown_variant_of(std::string_view variant, const std::string_view* names,
                               std::size_t count) {
    const std::string shown = text::cut_peer_text(variant);
    if (count == 0) {
        return fmt::format("unknown variant `{}`, there are no variants", shown);
    }
    std::string text = fmt::format("unknown variant `{}`, expected ", shown);
    if (count == 1) {
        text += fmt::format("`{}`", names[0]);
    } else if (count == 2) {
        text += fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        text += "one of ";
        for (std::size_t i = 0; i < count; ++i) {
            text += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
        }
    }
    return text;
}

std::string unknown_variant(std::string_view variant,
                            std::initializer_list<std::string_view> names) {
    return unknown_variant_of(variant, names.begin(), names.size());
}

std::string unexpected_null() {
    return "null";
}

std::string unexpected_bool(bool value) {
    return fmt::format("boolean `{}`", value ? "true" : "false");
}

std::string unexpected_unsigned(std::uint64_t value) {
    return fmt::format("integer `{}`", value);
}

std::string unexpected_signed(std::int64_t value) {
    return fmt::format("integer `{}`", value);
}

namespace {

// The shortest text that reads back as the same double: plain notation for magnitudes from
// 1e-5 up to 1e16 (always with a fractional part, "100.0"), scientific beyond ("1e20",
// "1.8446744073709552e19", "1e-7").
std::string shortest_float_text(double value) {
    // NaN and the infinities are settled first because the digit handling below needs a finite
    // number.
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    std::string text;
    // signbit also catches negative zero, which a comparison with 0 would miss, so it prints as
    // "-0.0". From here on value is not negative.
    if (std::signbit(value)) {
        text.push_back('-');
        value = -value;
    }
    if (value == 0.0) {
        return text + "0.0";
    }
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double. It
    // adds no terminator, so the length comes from end.
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc{}) {
        return text + fmt::format("{}", value);
    }
    std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e + 1);
    // from_chars accepts a minus sign but not a plus, and to_chars writes "1e+20", so the plus has
    // to go first.
    if (!exponent_text.empty() && exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // The value equals digits times 10^k, and kk is where the decimal point falls within the
    // digits. For 12.5 the digits are "125", the exponent is 1, kk is 2 and k is -1.
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
    const int k = kk - length;
    // Whole numbers: 100 has digits "1", kk 3 and k 2, giving "100.0". 1e16 has kk 17 and so falls
    // through to "1e16".
    if (k >= 0 && kk <= 16) {
        text += digits;
        text.append(static_cast<std::size_t>(k), '0');
        text += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: "125" with kk 2 splits into "12.5".
        text += digits.substr(0, static_cast<std::size_t>(kk));
        text.push_back('.');
        text += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Below 1, -kk zeros follow the point: 0.00125 has digits "125" and kk -2, giving
        // "0.00125". 1e-5 (kk -4) is still plain, while 1e-6 (kk -5) becomes "1e-6".
        text += "0.";
        text.append(static_cast<std::size_t>(-kk), '0');
        text += digits;
    } else if (length == 1) {
        text += fmt::format("{}e{}", digits, kk - 1);
    } else {
        text += fmt::format("{}.{}e{}", digits.substr(0, 1), digits.substr(1), kk - 1);
    }
    return text;
}

// Covers the control characters, the soft hyphen, zero-width characters, line and paragraph
// separators, direction marks and the byte order mark, which would vanish from a message or
// disturb its layout.
bool is_invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || c == 0xfeff;
}

// Decodes one UTF-8 sequence at the start of text; 0xFFFD and one byte for a malformed one.
char32_t next_code_point(std::string_view text, std::size_t& length) {
    // The text must not be empty, as its first byte is read unchecked. The cast keeps bytes from
    // 0x80 up from turning negative where char is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // Set before any check, so each failing return consumes exactly one byte and the caller's loop
    // always moves forward.
    length = 1;
    if (lead < 0x80) {
        return lead;
    }
    std::size_t extra = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xe0) == 0xc0) {
        extra = 1;
        value = lead & 0x1f;
        minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        extra = 2;
        value = lead & 0x0f;
        minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        extra = 3;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0xfffd;
    }
    // Keeps the loop below from reading past the end when a sequence is cut short.
    if (text.size() <= extra) {
        return 0xfffd;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0xfffd;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        value = (value << 6) | (byte(i) & 0x3f);
    }
    // Refuses overlong forms (C0 80 would decode to 0, below the minimum 0x80), values past the
    // Unicode range and surrogates.
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return 0xfffd;
    }
    length = extra + 1;
    return value;
}

}  // namespace

// A whole double keeps its fraction, so 5.0 reads "floating point `5.0`" and can't be mistaken for
// integer `5`.
std::string unexpected_float(double value) {
    return fmt::format("floating point `{}`", shortest_float_text(value));
}

std::string unexpected_string(std::string_view input) {
    // The value comes from the input, which may be a peer's: a long one is shown cut.
    const std::string shown = text::cut_peer_text(input);
    std::string_view value = shown;
    std::string text = "string \"";
    while (!value.empty()) {
        std::size_t length = 0;
        const char32_t c = next_code_point(value, length);
        switch (c) {
            case U'\0':
                text += "\\0";
                break;
            case U'\t':
                text += "\\t";
                break;
            case U'\r':
                text += "\\r";
                break;
            case U'\n':
                text += "\\n";
                break;
            case U'\\':
                text += "\\\\";
                break;
            case U'"':
                text += "\\\"";
                break;
            default:
                if (is_invisible(c) || (c == 0xfffd && length == 1)) {
                    text += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    text.append(value.substr(0, length));
                }
        }
        value.remove_prefix(length);
    }
    text.push_back('"');
    return text;
}

std::string unexpected_sequence() {
    return "sequence";
}

std::string unexpected_map() {
    return "map";
}

std::string expected_struct(std::string_view name) {
    return fmt::format("struct {}", name);
}

std::string expected_enum(std::string_view name) {
    return fmt::format("enum {}", name);
}

}  // namespace messages

}  // namespace brindlecove::support::json
