#pragma once

// Failures of the strict JSON reader, and every text the reader produces.
//
// The texts follow one style throughout: "missing field `x`", "duplicate field `x`",
// "invalid type: string \"abc\", expected u64", "trailing characters", each followed by
// " at line L column C" when the value was read from text.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace brindlecove::support::json {

// What kind of failure stopped the reader.
enum class Category {
    Syntax,  // malformed JSON, or characters after the value
    Data,    // well-formed JSON that does not fit the record
    Eof,     // the text ends before the value is complete (an empty text included)
    Io,      // the input itself could not be read
};

// "Syntax", "Data", "Eof" or "Io".
std::string_view category_name(Category category);

struct Error {
    Category category = Category::Data;
    // The reader's description, without the position.
    std::string message;
    // Where reading stopped, line from 1 and column within the line (counted in bytes, the
    // column of the offending character, or of the last character read). Both are 0 when the
    // value did not come from text (an in-memory JSON value).
    std::size_t line = 0;
    std::size_t column = 0;

    bool has_position() const { return line != 0; }
    // The message, followed by " at line L column C" when the error has a position.
    std::string to_string() const;

    bool operator==(const Error&) const = default;
};

// The reader's texts, in one place.
namespace messages {

// Malformed text.
enum class Syntax {
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    EofWhileParsingValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedSomeIdent,
    ExpectedSomeValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacterWhileParsingString,
    KeyMustBeAString,
    LoneLeadingSurrogateInHexEscape,
    TrailingComma,
    TrailingCharacters,
    RecursionLimitExceeded,
};

std::string_view syntax_text(Syntax code);
// Eof for the four "EOF while parsing" codes, Syntax for the rest.
Category syntax_category(Syntax code);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "invalid type: {unexpected}, expected {expected}"
std::string invalid_type(std::string_view unexpected, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}"
std::string invalid_value(std::string_view unexpected, std::string_view expected);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view variant,
                            std::initializer_list<std::string_view> names);
std::string unknown_variant_of(std::string_view variant, const std::string_view* names,
                               std::size_t count);

// How a value found in the input is shown inside "invalid type" and "invalid value".
std::string unexpected_null();                          // null
std::string unexpected_bool(bool value);                // boolean `true`
std::string unexpected_unsigned(std::uint64_t value);   // integer `5`
std::string unexpected_signed(std::int64_t value);      // integer `-5`
std::string unexpected_float(double value);             // floating point `1.5`
std::string unexpected_string(std::string_view value);  // string "abc", with escapes
std::string unexpected_sequence();                      // sequence
std::string unexpected_map();                           // map

// How expected types are named.
inline constexpr std::string_view expected_string = "a string";
inline constexpr std::string_view expected_bool = "a boolean";
inline constexpr std::string_view expected_sequence = "a sequence";
inline constexpr std::string_view expected_map = "a map";
inline constexpr std::string_view expected_f64 = "f64";
inline constexpr std::string_view expected_f32 = "f32";
// "struct Name"
std::string expected_struct(std::string_view name);
// "enum Name"
std::string expected_enum(std::string_view name);

}  // namespace messages

}  // namespace brindlecove::support::json
