// What the Facebook profile connector reads from outside: the token set kept in the secret
// store and the cache file (each record that reads, written and read back, is equal), and the
// Graph answers of its own reads (the profile, the photo and video lists).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "connectors/facebook_personal/api.hpp"
#include "connectors/facebook_personal/types.hpp"
#include "read_back.hpp"

namespace api = brindlecove::connectors::facebook_personal::api;
namespace types = brindlecove::connectors::facebook_personal::types;
namespace json = brindlecove::support::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 6) {
        case 0:
            brindlecove::fuzz::read_back<types::FacebookPersonalTokenSet>(text);
            break;
        case 1:
            brindlecove::fuzz::read_back<types::FacebookPersonalCache>(text);
            break;
        case 2:
            brindlecove::fuzz::read_back<types::FacebookPersonalPostComments>(text);
            break;
        case 3:
            (void)json::from_text<api::PersonalProfileResponse>(text);
            break;
        case 4:
            (void)json::from_text<api::PhotosListResponse>(text);
            break;
        default:
            (void)json::from_text<api::VideosListResponse>(text);
            break;
    }
    return 0;
}
