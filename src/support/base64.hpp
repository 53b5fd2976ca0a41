#pragma once

// Base64 in the two forms the system uses: the standard alphabet with canonical '=' padding and
// the URL-safe alphabet without padding. Both decoders are strict.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecove::support::base64 {

enum class Base64ErrorKind {
    InvalidSymbol,      // a byte outside the alphabet, or padding where it cannot stand
    InvalidLength,      // the text ends inside an incomplete group
    InvalidLastSymbol,  // the last symbol carries non-zero spare bits
    InvalidPadding,     // padding missing, incomplete, or present where none is allowed
};

struct Base64Error {
    Base64ErrorKind kind;
    // InvalidSymbol / InvalidLastSymbol: offset of the offending byte. InvalidLength: the
    // position at which the group was found incomplete.
    std::size_t offset = 0;
    std::uint8_t byte = 0;     // the offending byte (InvalidSymbol, InvalidLastSymbol)
    std::uint8_t decoded = 0;  // the 6-bit value of the last symbol (InvalidLastSymbol)

    // "Invalid symbol 61, offset 3.", "Invalid input length: 5",
    // "Invalid last symbol 0x42 ('B') at offset 3, decoded as 0b00000001.", "Invalid padding".
    std::string message() const;
    friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

using Bytes = std::vector<std::uint8_t>;

std::string encode(std::span<const std::uint8_t> data);
std::string encode(std::string_view data);
std::expected<Bytes, Base64Error> decode(std::string_view text);

std::string encode_url_nopad(std::span<const std::uint8_t> data);
std::string encode_url_nopad(std::string_view data);
std::expected<Bytes, Base64Error> decode_url_nopad(std::string_view text);

}  // namespace brindlecove::support::base64
