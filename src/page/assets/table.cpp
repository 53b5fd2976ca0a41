/*
 * Looks up embedded files by exact path and hands out their decompressed bytes or policy hashes.
 */
#include "page/assets/table.hpp"

#include <algorithm>

#include "page/assets/brotli.hpp"

namespace brindlecove::page::assets {

const Asset* Table::find(std::string_view key) const noexcept {
    auto it =
        std::lower_bound(assets.begin(), assets.end(), key,
                         [](const Asset& asset, std::string_view k) { return asset.path < k; });
    // lower_bound yields the first path not below key: with /a.js and /c.js stored, /b.js lands on
    // /c.js, so equality is tested.
    if (it == assets.end() || it->path != key) {
        return nullptr;
    }
    return &*it;
}

std::expected<std::vector<std::uint8_t>, std::string> Table::get(std::string_view key) const {
    const Asset* asset = find(key);
    if (asset == nullptr) {
        return std::unexpected("no embedded asset " + std::string(key));
    }
    return brotli::decompress(asset->compressed);
}

DocumentHashes Table::document_hashes(std::string_view key) const noexcept {
    for (const DocumentHashes& document : documents) {
        if (document.path == key) {
            return document;
        }
    }
    // This path borrows the caller's key, so the result must not outlive that text.
    return DocumentHashes{key, {}, {}};
}

}  // namespace brindlecove::page::assets
