#pragma once

// Random bytes and tokens from the system's cryptographically secure generator (OpenSSL's,
// seeded from the operating system).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace brindlecove::support::random {

// `count` random bytes, or a lower-case message when the generator fails.
std::expected<std::vector<std::uint8_t>, std::string> secure_bytes(std::size_t count);

// `count` random bytes as URL-safe base64 without padding (A-Z a-z 0-9 - _): 24 bytes give 32
// characters, 32 give 43.
std::expected<std::string, std::string> random_url_safe_token(std::size_t count);

}  // namespace brindlecove::support::random
