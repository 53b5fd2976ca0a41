// What TikTok reads back from storage: the token set kept in the secret store and the cache
// file. Each record that reads, written and read back, is equal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "connectors/tiktok/types.hpp"
#include "read_back.hpp"

namespace types = brindlecove::connectors::tiktok::types;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        brindlecove::fuzz::read_back<types::TikTokTokenSet>(text);
    else
        brindlecove::fuzz::read_back<types::TikTokCache>(text);
    return 0;
}
