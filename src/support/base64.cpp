/*
 * Turns bytes into base64 text and back, for a standard and a URL-safe alphabet. The public
 * functions only pick an alphabet, or the table made from it, and a padding rule, then hand over
 * to encode_with or decode_with. Because the decode tables are computed at compile time from the
 * same strings the encoder indexes, the two directions cannot drift apart. Decoding answers either
 * all the bytes or one Base64Error, whose message() words the fault. Nothing mutable is shared
 * between calls.
 */
#include "support/base64.hpp"

#include <fmt/format.h>
#include <array>

namespace brindlecove::support::base64 {

namespace {

constexpr char kPad = '=';
// Symbol values run from 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<std::uint8_t, 256>;

// Inverts an alphabet: the entry for a byte is its position there, so 'B' gives 1. Every other
// byte, '=' included, stays kInvalid, which is why padding needs its own handling in decode_with.
constexpr DecodeTable make_table(std::string_view alphabet) {
    DecodeTable table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr DecodeTable kStandardTable = make_table(kStandard);
constexpr DecodeTable kUrlSafeTable = make_table(kUrlSafe);

enum class Padding { Canonical, None };

// Packs three bytes into a 24-bit number and cuts it into four 6-bit indexes, highest first. "Man"
// is 0x4D616E, whose top six bits are 19, giving 'T', and the whole becomes "TWFu".
std::string encode_with(std::span<const std::uint8_t> data, std::string_view alphabet, bool pad) {
    std::string out;
    // Four characters for each started group of three: 4 bytes reserve 8. Without padding this is
    // an upper bound.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t n =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out.push_back(alphabet[(n >> 18) & 0x3F]);
        out.push_back(alphabet[(n >> 12) & 0x3F]);
        out.push_back(alphabet[(n >> 6) & 0x3F]);
        out.push_back(alphabet[n & 0x3F]);
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        // Eight bits need two symbols, the second ending in four zero bits, which decode_with
        // insists on: "M" becomes "TQ==".
        const std::uint32_t n = std::uint32_t{data[i]} << 16;
        out.push_back(alphabet[(n >> 18) & 0x3F]);
        out.push_back(alphabet[(n >> 12) & 0x3F]);
        if (pad) {
            out += "==";
        }
    } else if (rest == 2) {
        // Sixteen bits need three symbols, the last ending in two zero bits: "Ma" becomes "TWE=".
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out.push_back(alphabet[(n >> 18) & 0x3F]);
        out.push_back(alphabet[(n >> 12) & 0x3F]);
        out.push_back(alphabet[(n >> 6) & 0x3F]);
        if (pad) {
            out.push_back(kPad);
        }
    }
    return out;
}

// A view of the same memory, not a copy, so the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Base64Error invalid_symbol(std::size_t offset, char byte) {
    return Base64Error{Base64ErrorKind::InvalidSymbol, offset, static_cast<std::uint8_t>(byte)};
}

// Decodes every group but the last, then the last group with its padding. The order of the
// checks decides which fault is reported when a text has several.
std::expected<Bytes, Base64Error> decode_with(std::string_view in, const DecodeTable& table,
                                              Padding padding) {
    const std::size_t rem = in.size() % 4;
    // A single stray byte after the last full group (a line feed, say) is reported as such.
    if (rem == 1) {
        const char last = in.back();
        // This runs before the groups are decoded, so the stray byte wins over an earlier fault.
        // An '=' is passed on to the last-group loop, which refuses it there.
        if (last != kPad && table[static_cast<unsigned char>(last)] == kInvalid) {
            return std::unexpected(invalid_symbol(in.size() - 1, last));
        }
    }
    std::size_t body = in.size() - rem;
    // A full last group is kept out of the fast loop, which would refuse its '='. Lengths 6 and 8
    // both give a body of 4. The size test keeps empty text from wrapping below zero.
    if (rem == 0 && body >= 4) {
        body -= 4;  // the last full group may hold padding
    }

    Bytes out;
    out.reserve(in.size() / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // The cast matters where char is signed: a byte from 0x80 up would otherwise become a
            // negative index.
            const std::uint8_t v = table[static_cast<unsigned char>(in[i + j])];
            if (v == kInvalid) {
                return std::unexpected(invalid_symbol(i + j, in[i + j]));
            }
            n = (n << 6) | v;
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }

    // The last group: up to four bytes, symbols then padding.
    std::array<std::uint8_t, 4> morsels{};
    std::size_t count = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    char last_symbol = 0;
    for (std::size_t k = 0; body + k < in.size(); ++k) {
        const char b = in[body + k];
        if (b == kPad) {
            // One byte takes at least two symbols, so padding cannot begin at index 0 or 1 of a
            // group.
            if (k < 2) {
                return std::unexpected(invalid_symbol(body + k, b));
            }
            if (pads == 0) {
                first_pad = k;
            }
            ++pads;
            continue;
        }
        // A symbol after padding is blamed on the first '=': "AA=A" reports offset 2, not 3.
        if (pads > 0) {
            return std::unexpected(invalid_symbol(body + first_pad, kPad));
        }
        const std::uint8_t v = table[static_cast<unsigned char>(b)];
        if (v == kInvalid) {
            return std::unexpected(invalid_symbol(body + k, b));
        }
        last_symbol = b;
        morsels[count++] = v;
    }
    // Only a lone symbol gets here, since a leading '=' has already been refused. "AAAAB" has a
    // body of 4 and a count of 1, so it reports length 5.
    if (!in.empty() && count < 2) {
        return std::unexpected(Base64Error{Base64ErrorKind::InvalidLength, body + count, 0, 0});
    }
    // Canonical wants symbols and padding to fill the group: "TQ==" passes, "TQ" and "TQ=" do not.
    // None refuses any '='.
    if (padding == Padding::Canonical ? (pads + count) % 4 != 0 : pads > 0) {
        return std::unexpected(Base64Error{Base64ErrorKind::InvalidPadding});
    }
    if (count == 0) {
        return out;
    }

    const std::uint32_t n = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                            (std::uint32_t{morsels[2]} << 6) | morsels[3];
    // Two, three or four symbols carry one, two or three whole bytes. The mask covers the bits
    // left below them: 0xFFFF, 0xFF or nothing.
    const std::size_t bytes = count * 6 / 8;
    const std::uint32_t spare_mask = 0xFFFFFFu >> (bytes * 8);
    // Non-zero spare bits are refused, as several texts would otherwise decode to the same bytes.
    // "TR==" would give the same byte as "TQ==", but fails at offset 1 with decoded value 17.
    if ((n & spare_mask) != 0) {
        return std::unexpected(Base64Error{Base64ErrorKind::InvalidLastSymbol, body + count - 1,
                                           static_cast<std::uint8_t>(last_symbol),
                                           morsels[count - 1]});
    }
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(n >> (16 - 8 * i)));
    }
    return out;
}

}  // namespace

std::string Base64Error::message() const {
    switch (kind) {
        case Base64ErrorKind::InvalidSymbol:
            // The byte is printed as a decimal number, since it can be unprintable: a line feed
            // shows as 10.
            return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
        case Base64ErrorKind::InvalidLength:
            return fmt::format("Invalid input length: {}", offset);
        case Base64ErrorKind::InvalidLastSymbol:
            // This symbol was found in the alphabet, so it can be shown as a character. The widths
            // 4 and 10 include the 0x and 0b prefixes.
            return fmt::format(
                "Invalid last symbol {:#04x} ('{}') at offset {}, decoded as {:#010b}.", byte,
                static_cast<char>(byte), offset, decoded);
        case Base64ErrorKind::InvalidPadding:
            return "Invalid padding";
    }
    return "Invalid padding";
}

std::string encode(std::span<const std::uint8_t> data) {
    return encode_with(data, kStandard, true);
}

std::string encode(std::string_view data) {
    return encode(as_bytes(data));
}

std::expected<Bytes, Base64Error> decode(std::string_view text) {
    return decode_with(text, kStandardTable, Padding::Canonical);
}

std::string encode_url_nopad(std::span<const std::uint8_t> data) {
    return encode_with(data, kUrlSafe, false);
}

std::string encode_url_nopad(std::string_view data) {
    return encode_url_nopad(as_bytes(data));
}

// Refuses '=' even where the padding would be complete, and '+' and '/' as symbols outside this
// alphabet.
std::expected<Bytes, Base64Error> decode_url_nopad(std::string_view text) {
    return decode_with(text, kUrlSafeTable, Padding::None);
}

}  // namespace brindlecove::support::base64
