#pragma once

// The embedded page: a constant table of Brotli-compressed files keyed by path, with the
// script and style hashes that go into the content security policy of HTML responses.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecove::page::assets {

struct Asset {
    std::string_view path;  // begins with "/"
    std::span<const std::uint8_t> compressed;
};

// Policy sources (for example "'sha256-…'") that belong to one HTML document.
struct DocumentHashes {
    std::string_view path;
    std::span<const std::string_view> script_sources;
    std::span<const std::string_view> style_sources;
};

struct Table {
    std::span<const Asset> assets;  // sorted by path, byte for byte
    std::span<const std::string_view> global_script_sources;
    std::span<const std::string_view> global_style_sources;
    std::span<const DocumentHashes> documents;

    // The entry stored under `key`, or null. A binary search: no allocation.
    const Asset* find(std::string_view key) const noexcept;

    // The decompressed bytes stored under `key`; an error text when the key is not in the
    // table or its stored bytes do not decompress.
    std::expected<std::vector<std::uint8_t>, std::string> get(std::string_view key) const;

    // The hashes of one HTML document; empty lists when it has none.
    DocumentHashes document_hashes(std::string_view key) const noexcept;
};

// The table generated from ui/ when the program is built.
const Table& embedded();

}  // namespace brindlecove::page::assets
