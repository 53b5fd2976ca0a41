#pragma once

// Software ECDSA keys on the NIST P-256 curve: the private scalar, its public point, and
// signatures over SHA-256 with the deterministic nonce of RFC 6979 (no added randomness, so one
// key and one message always give the same signature), DER-encoded.
//
// A key is stored as text: the standard base64 (with padding) of its 32-byte big-endian scalar.
// The signing itself is libgcrypt's; no nonce is computed here.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecove::device_trust::p256 {

using Bytes = std::vector<std::uint8_t>;
using Scalar = std::array<std::uint8_t, 32>;
// SEC1 uncompressed: 0x04, X, Y (32 bytes each, big-endian).
using PublicPoint = std::array<std::uint8_t, 65>;

// Why a stored key text does not hold a key.
enum class StoredKeyFault {
    NotBase64,      // not canonical standard base64 once trimmed
    InvalidScalar,  // decoded, but not a valid private scalar
};

class SigningKey {
  public:
    // The key of `scalar`: 32 big-endian bytes, or 24 to 31 bytes read as if left-padded with
    // zeros; not zero and below the order of the curve's group. Anything else: nothing.
    static std::expected<SigningKey, StoredKeyFault> from_scalar(
        std::span<const std::uint8_t> scalar);
    // The key held by stored text: white space around it is ignored, then canonical standard
    // base64 of a scalar as above.
    static std::expected<SigningKey, StoredKeyFault> from_stored_text(std::string_view text);
    // A new key, drawn uniformly among the valid scalars from the system's secure generator.
    // Answers an error text when the generator fails.
    static std::expected<SigningKey, std::string> generate();

    SigningKey(const SigningKey&) = default;
    SigningKey& operator=(const SigningKey&) = default;
    ~SigningKey();

    // The stored form: standard base64 of the 32-byte scalar (44 characters).
    std::string stored_text() const;
    const PublicPoint& public_point() const { return public_; }
    // Standard base64 of the public point (88 characters, beginning with "B").
    std::string public_base64() const;

    // The DER-encoded ECDSA signature (SEQUENCE of r and s) of SHA-256(message). Answers an
    // error text when the crypto library fails.
    std::expected<Bytes, std::string> sign(std::span<const std::uint8_t> message) const;

  private:
    SigningKey(const Scalar& scalar, const PublicPoint& point) : scalar_(scalar), public_(point) {}

    Scalar scalar_;
    PublicPoint public_;
};

}  // namespace brindlecove::device_trust::p256
