/*
 * Checks P-256 signing keys against published vectors and against freshly generated keys. A key
 * can come from raw scalar bytes, from stored base64 text or from the generator, and the tests
 * compare these routes by public point, stored text and signature. Signing is deterministic, so
 * signatures can be compared byte for byte, and a test verifier confirms them against the public
 * point.
 */
#include "device_trust/p256.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "testing/p256_verify.hpp"

namespace brindlecove::device_trust::p256 {
namespace {

using testing::bytes_of;

std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Reads two digits at a time: "C9AF" gives 0xC9, then 0xAF. The bound i + 1 drops an odd last
    // digit and copes with empty text, where size() - 1 would wrap.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// RFC 6979, appendix A.2.5: the P-256 key and its SHA-256 signatures.
constexpr std::string_view kRfcScalar =
    "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
constexpr std::string_view kRfcPublic =
    "04"
    "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";

TEST(P256, RfcKeyDerivesItsPublicPoint) {
    auto key = SigningKey::from_scalar(hex(kRfcScalar));
    ASSERT_TRUE(key);
    const auto expected = hex(kRfcPublic);
    EXPECT_EQ(std::vector<std::uint8_t>(key->public_point().begin(), key->public_point().end()),
              expected);
    EXPECT_EQ(key->public_base64(), support::base64::encode(expected));
    // The 65 bytes (tag 04, then X and Y) make 22 groups of four characters. The top six bits of
    // 0x04 are 000001, which base64 writes as B.
    EXPECT_EQ(key->public_base64().size(), 88u);
    EXPECT_EQ(key->public_base64()[0], 'B');
}

TEST(P256, RfcVectorsComeOutExactly) {
    struct Case {
        std::string message;
        // A DER integer whose top bit is set gains a leading zero byte: r = EFD4... takes 33 bytes
        // (length 21 in hex), while the second s, 019F..., takes 32 (length 20).
        std::string_view der;  // SEQUENCE { INTEGER r, INTEGER s }
    };
    const Case cases[] = {
        {"sample",
         "3046"
         "022100EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
         "022100F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
        {"test",
         "3045"
         "022100F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367"
         "0220019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
    };
    auto key = SigningKey::from_scalar(hex(kRfcScalar));
    ASSERT_TRUE(key);
    for (const auto& c : cases) {
        auto signature = key->sign(bytes_of(c.message));
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(*signature, hex(c.der)) << c.message;
        EXPECT_TRUE(
            testing::verify_p256_sha256(key->public_point(), bytes_of(c.message), *signature));
    }
}

TEST(P256, GeneratedKeysRoundTripThroughTheirStoredText) {
    auto first = SigningKey::generate();
    auto second = SigningKey::generate();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->stored_text(), second->stored_text());
    EXPECT_EQ(first->stored_text().size(), 44u);

    auto reread = SigningKey::from_stored_text(first->stored_text());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->public_point(), first->public_point());

    const auto message = bytes_of("challenge");
    auto a = first->sign(message);
    auto b = reread->sign(message);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_TRUE(testing::verify_p256_sha256(first->public_point(), message, *a));
    // Another key's point must not match, which also shows that the verifier does not accept
    // everything.
    EXPECT_FALSE(testing::verify_p256_sha256(second->public_point(), message, *a));
}

TEST(P256, StoredTextRules) {
    const auto rfc = hex(kRfcScalar);
    const std::string canonical = support::base64::encode(rfc);
    // Bytes FB FB FB encode as -_v7, so this text has both characters that standard base64 lacks,
    // besides missing its padding.
    std::string url_safe = support::base64::encode_url_nopad(std::vector<std::uint8_t>(32, 0xFB));
    std::vector<std::uint8_t> order =
        hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    std::vector<std::uint8_t> below_order = order;
    below_order.back() -= 1;
    std::string spare_bits = canonical;
    // The scalar ends in bytes 67 21, so symbol 42 is E (000100): four data bits and two spare
    // zeros. Adding one gives F (000101), which a lenient decoder would read as the same key.
    spare_bits[42] = static_cast<char>(spare_bits[42] + 1);  // last symbol before '=' gets low bits

    struct Case {
        std::string name;
        std::string text;
        std::optional<StoredKeyFault> fault;
    };
    // Limits are tested from both sides: 24 bytes pass and 23 fail, 32 pass and 33 fail; the order
    // minus one passes, while zero and the order itself fail.
    const std::vector<Case> cases = {
        {"canonical", canonical, std::nullopt},
        {"white space around", " \t" + canonical + "\r\n", std::nullopt},
        {"24 bytes, left-padded", support::base64::encode(std::vector<std::uint8_t>(24, 0x11)),
         std::nullopt},
        {"order minus one", support::base64::encode(below_order), std::nullopt},
        {"url-safe without padding", url_safe, StoredKeyFault::NotBase64},
        {"padding missing", canonical.substr(0, 43), StoredKeyFault::NotBase64},
        {"non-zero spare bits", spare_bits, StoredKeyFault::NotBase64},
        {"23 bytes", support::base64::encode(std::vector<std::uint8_t>(23, 0x11)),
         StoredKeyFault::InvalidScalar},
        {"33 bytes", support::base64::encode(std::vector<std::uint8_t>(33, 0x11)),
         StoredKeyFault::InvalidScalar},
        {"zero", support::base64::encode(std::vector<std::uint8_t>(32, 0)),
         StoredKeyFault::InvalidScalar},
        {"the order itself", support::base64::encode(order), StoredKeyFault::InvalidScalar},
        {"above the order", support::base64::encode(std::vector<std::uint8_t>(32, 0xFF)),
         StoredKeyFault::InvalidScalar},
    };
    for (const auto& c : cases) {
        auto key = SigningKey::from_stored_text(c.text);
        if (c.fault) {
            ASSERT_FALSE(key) << c.name;
            EXPECT_EQ(key.error(), *c.fault) << c.name;
        } else {
            EXPECT_TRUE(key) << c.name;
        }
    }
}

TEST(P256, ShortScalarReadsAsLeftPadded) {
    std::vector<std::uint8_t> short_scalar(30, 0x42);
    std::vector<std::uint8_t> padded(2, 0);
    padded.insert(padded.end(), short_scalar.begin(), short_scalar.end());
    auto a = SigningKey::from_scalar(short_scalar);
    auto b = SigningKey::from_scalar(padded);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->public_point(), b->public_point());
    // The stored text is written from all 32 bytes, so a 30-byte scalar does not give back its own
    // shorter encoding.
    EXPECT_EQ(a->stored_text(), support::base64::encode(padded));
}

}  // namespace
}  // namespace brindlecove::device_trust::p256
