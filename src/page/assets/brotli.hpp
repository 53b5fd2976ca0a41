#pragma once

// Brotli (RFC 7932) decompression of the embedded page files.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace brindlecove::page::assets::brotli {

// Decompresses a complete Brotli stream. Input and output move through 4,096-byte buffers
// into a growing result. Answers a description of the fault for a corrupt or truncated stream.
std::expected<std::vector<std::uint8_t>, std::string> decompress(
    std::span<const std::uint8_t> compressed);

}  // namespace brindlecove::page::assets::brotli
