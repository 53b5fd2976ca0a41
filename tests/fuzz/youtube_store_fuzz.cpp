// What YouTube reads back from storage: the token set kept in the secret store, the channel
// cache and the lists cache. Each record that reads, written and read back, is equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "connectors/youtube/extras_cache.hpp"
#include "connectors/youtube/types.hpp"
#include "support/json.hpp"

namespace json = brindlecove::support::json;
namespace youtube = brindlecove::connectors::youtube;

namespace {

template <class Record>
void read_back(std::string_view text) {
    auto record = json::from_text<Record>(text);
    if (!record)
        return;
    auto again = json::from_text<Record>(json::to_text(*record));
    FUZZ_CHECK(again && *again == *record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            read_back<youtube::types::TokenSet>(text);
            break;
        case 1:
            read_back<youtube::types::YoutubeCache>(text);
            break;
        default:
            read_back<youtube::types::YoutubeExtrasCache>(text);
    }
    return 0;
}
