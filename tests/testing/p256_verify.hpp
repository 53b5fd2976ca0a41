#pragma once

// An independent check of device-trust signatures: OpenSSL's ECDSA P-256 / SHA-256
// verification of a DER signature against a 65-byte SEC1 public point.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brindlecove::testing {

bool verify_p256_sha256(std::span<const std::uint8_t> public_point,
                        std::span<const std::uint8_t> message, std::span<const std::uint8_t> der);

// The bytes of a text, for messages in tests.
std::vector<std::uint8_t> bytes_of(const std::string& text);

}  // namespace brindlecove::testing
