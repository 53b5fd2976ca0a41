// What the Spotify for Artists readers take from JSON: the shipped metrics mapping, the harvest
// and listener time files, a harvest answer read through a metric's JSON pointer, and the
// records the capture page relays, which are masked before they are written. The first byte
// picks the reader; for a pointer, the text's first line is the pointer and the rest the answer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "connectors/spotify_artist/artist_capture.hpp"
#include "connectors/spotify_artist/metrics_mapping.hpp"
#include "connectors/spotify_artist/reader_store.hpp"
#include "support/json.hpp"

namespace capture = brindlecove::connectors::spotify_artist::artist_capture;
namespace mapping = brindlecove::connectors::spotify_artist::metrics_mapping;
namespace reader_store = brindlecove::connectors::spotify_artist::reader_store;
namespace json = brindlecove::support::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0:
            (void)mapping::parse_mapping(text);
            break;
        case 1:
            if (auto store = json::from_text<reader_store::TimeStore>(text)) {
                for (const auto& [id, seconds] : *store)
                    (void)reader_store::minutes_left(*store, id, seconds ^ 0x5a5a);
            }
            break;
        case 2: {
            const std::size_t line = text.find('\n');
            if (line == std::string_view::npos)
                break;
            auto document = json::parse_ordered_json(text.substr(line + 1));
            if (document)
                (void)mapping::select(*document, text.substr(0, line));
            (void)mapping::body_excerpt(text);
            break;
        }
        case 3: {
            nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
            if (record.is_discarded())
                break;
            capture::redact_captured_entry(record);
            try {
                (void)capture::serialize({record});
            } catch (const nlohmann::json::exception&) {
                // Text that is not UTF-8 is refused by the serializer, as the capture reports.
            }
            break;
        }
        default:
            (void)capture::redact_url_query_params(text);
    }
    return 0;
}
