// What YouTube reads back from storage: the token set kept in the secret store, the channel
// cache and the lists cache. Each record that reads, written and read back, is equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/youtube/extras_cache.hpp"
#include "connectors/youtube/types.hpp"
#include "read_back.hpp"

namespace youtube = brindlecove::connectors::youtube;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            brindlecove::fuzz::read_back<youtube::types::TokenSet>(text);
            break;
        case 1:
            brindlecove::fuzz::read_back<youtube::types::YoutubeCache>(text);
            break;
        default:
            brindlecove::fuzz::read_back<youtube::types::YoutubeExtrasCache>(text);
    }
    return 0;
}
