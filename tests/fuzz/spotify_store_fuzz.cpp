// What Spotify reads back from storage and from its token endpoint: the token set kept in the
// secret store, the snapshot cache and the token endpoint's answers. Each stored record that
// reads, written and read back, is equal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "connectors/spotify/oauth.hpp"
#include "connectors/spotify/types.hpp"
#include "read_back.hpp"

namespace spotify = brindlecove::connectors::spotify;
namespace json = brindlecove::support::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            brindlecove::fuzz::read_back<spotify::types::SpotifyTokenSet>(text);
            break;
        case 1:
            brindlecove::fuzz::read_back<spotify::types::SpotifyCache>(text);
            break;
        case 2:
            (void)json::from_text<spotify::oauth::TokenResponse>(text);
            break;
        default:
            (void)json::from_text<spotify::oauth::TokenErrorResponse>(text);
    }
    return 0;
}
