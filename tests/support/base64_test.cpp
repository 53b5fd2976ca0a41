/*
 * Pins down the padded standard and the unpadded URL-safe Base64 codecs, from known vectors
 * through round trips to the exact error for malformed text. Decoders return either bytes or an
 * error with a kind and a message, and the tables of bad input check both. Those tables also fix
 * which error wins when an input is wrong in more than one way.
 */
#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base64 = brindlecove::support::base64;
using base64::Base64ErrorKind;

namespace {

// Builds the decoder's result type from text, so that the two can be compared directly.
base64::Bytes bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, EncodesTheRfcVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    // One table serves both codecs because none of its encodings contains '+' or '/', the symbols
    // in which the alphabets differ.
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64::encode(plain), encoded);
        auto decoded = base64::decode(encoded);
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a successful result.
        ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, bytes_of(plain));

        // "Zg==" is cut at offset 2 to "Zg". Without padding find returns npos, and substr then
        // keeps the whole string.
        std::string nopad = encoded.substr(0, encoded.find('='));
        EXPECT_EQ(base64::encode_url_nopad(plain), nopad);
        auto url_decoded = base64::decode_url_nopad(nopad);
        ASSERT_TRUE(url_decoded.has_value()) << nopad;
        EXPECT_EQ(*url_decoded, bytes_of(plain));
    }
}

TEST(Base64, AlphabetsDifferInTheLastTwoSymbols) {
    // The 24 bits split into the six-bit values 62, 63, 62, 63, so the output uses just the two
    // symbols that differ.
    const base64::Bytes data = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64::encode(data), "+/+/");
    EXPECT_EQ(base64::encode_url_nopad(data), "-_-_");
    // 32 bytes are ten full groups (40 symbols) and two bytes over (3 symbols), hence 43; padding
    // makes it 44. 24 bytes divide evenly into 32 symbols.
    EXPECT_EQ(base64::encode_url_nopad(base64::Bytes(32, 0xAB)).size(), 43U);
    EXPECT_EQ(base64::encode_url_nopad(base64::Bytes(24, 0xAB)).size(), 32U);
    EXPECT_EQ(base64::encode(base64::Bytes(32, 0x01)).size(), 44U);
}

TEST(Base64, RoundTripsEveryByteAtEveryLength) {
    base64::Bytes data;
    for (int i = 0; i < 300; ++i) {
        // Seven is odd, so the low byte of i * 7 + 3 takes all 256 values in the first 256 rounds.
        // The buffer grows by one byte a round, so lengths 1 to 300 pass through each remainder
        // modulo three.
        data.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        auto standard = base64::decode(base64::encode(data));
        ASSERT_TRUE(standard.has_value()) << i;
        EXPECT_EQ(*standard, data);
        auto url = base64::decode_url_nopad(base64::encode_url_nopad(data));
        ASSERT_TRUE(url.has_value()) << i;
        EXPECT_EQ(*url, data);
    }
}

struct BadCase {
    std::string input;
    Base64ErrorKind kind;
    std::string message;
};

TEST(Base64, StandardDecoderIsStrict) {
    // A bad symbol is reported ahead of a bad length: "Zm9v!" has five characters, yet the error
    // names the '!'. A misplaced '=' is reported at the first one, so "Zg===" gives offset 2.
    // "Zh==" fails because 'h' is 33, 0b100001, and its low four bits, which belong to no byte,
    // must be zero.
    const BadCase cases[] = {
        {"Zm9v\n", Base64ErrorKind::InvalidSymbol, "Invalid symbol 10, offset 4."},
        {"Zm9v!", Base64ErrorKind::InvalidSymbol, "Invalid symbol 33, offset 4."},
        {"Zm-v", Base64ErrorKind::InvalidSymbol, "Invalid symbol 45, offset 2."},
        {"Zm9v Zm9v", Base64ErrorKind::InvalidSymbol, "Invalid symbol 32, offset 4."},
        {"=AAA", Base64ErrorKind::InvalidSymbol, "Invalid symbol 61, offset 0."},
        {"Z===", Base64ErrorKind::InvalidSymbol, "Invalid symbol 61, offset 1."},
        {"Zg=a", Base64ErrorKind::InvalidSymbol, "Invalid symbol 61, offset 2."},
        {"Zg==Zg==", Base64ErrorKind::InvalidSymbol, "Invalid symbol 61, offset 2."},
        {"Zg===", Base64ErrorKind::InvalidSymbol, "Invalid symbol 61, offset 2."},
        {"Zm9vY", Base64ErrorKind::InvalidLength, "Invalid input length: 5"},
        {"Z", Base64ErrorKind::InvalidLength, "Invalid input length: 1"},
        {"Zg", Base64ErrorKind::InvalidPadding, "Invalid padding"},
        {"Zg=", Base64ErrorKind::InvalidPadding, "Invalid padding"},
        {"Zm9vYmE", Base64ErrorKind::InvalidPadding, "Invalid padding"},
        {"Zh==", Base64ErrorKind::InvalidLastSymbol,
         "Invalid last symbol 0x68 ('h') at offset 1, decoded as 0b00100001."},
        {"Zm9=", Base64ErrorKind::InvalidLastSymbol,
         "Invalid last symbol 0x39 ('9') at offset 2, decoded as 0b00111101."},
        {"Zm9vZm9=", Base64ErrorKind::InvalidLastSymbol,
         "Invalid last symbol 0x39 ('9') at offset 6, decoded as 0b00111101."},
    };
    for (const auto& c : cases) {
        auto result = base64::decode(c.input);
        ASSERT_FALSE(result.has_value()) << c.input;
        EXPECT_EQ(result.error().kind, c.kind) << c.input;
        EXPECT_EQ(result.error().message(), c.message) << c.input;
    }
}

TEST(Base64, UrlSafeDecoderRefusesPaddingAndTheStandardSymbols) {
    // Here '=' counts as a padding error, not as an invalid symbol. A lone trailing symbol, as in
    // "Z" or "Zm9vY", carries six bits, too few for a byte, so the length is refused.
    const BadCase cases[] = {
        {"Zg==", Base64ErrorKind::InvalidPadding, "Invalid padding"},
        {"Zm8=", Base64ErrorKind::InvalidPadding, "Invalid padding"},
        {"+/8", Base64ErrorKind::InvalidSymbol, "Invalid symbol 43, offset 0."},
        {"ab/c", Base64ErrorKind::InvalidSymbol, "Invalid symbol 47, offset 2."},
        {"Z", Base64ErrorKind::InvalidLength, "Invalid input length: 1"},
        {"Zm9vY", Base64ErrorKind::InvalidLength, "Invalid input length: 5"},
        {"Zh", Base64ErrorKind::InvalidLastSymbol,
         "Invalid last symbol 0x68 ('h') at offset 1, decoded as 0b00100001."},
    };
    for (const auto& c : cases) {
        auto result = base64::decode_url_nopad(c.input);
        ASSERT_FALSE(result.has_value()) << c.input;
        EXPECT_EQ(result.error().kind, c.kind) << c.input;
        EXPECT_EQ(result.error().message(), c.message) << c.input;
    }
    // The accepted counterpart of "+/8" above: 62, 63 and 60 give 0xfb, 0xff and two spare zero
    // bits.
    auto decoded = base64::decode_url_nopad("-_8");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, (base64::Bytes{0xfb, 0xff}));
}

}  // namespace
