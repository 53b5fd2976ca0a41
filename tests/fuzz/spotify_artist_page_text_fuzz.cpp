// What the Spotify for Artists readers take from a page's visible text: the monthly listener
// count and world rank of the public artist page, a harvest metric's figure before its label,
// and the title reports of the reader windows. The first byte picks the reader; for a metric,
// the text's first line is the label and the rest the page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "connectors/spotify_artist/metrics_mapping.hpp"
#include "connectors/spotify_artist/page_text.hpp"
#include "support/text.hpp"

namespace page_text = brindlecove::connectors::spotify_artist::page_text;
namespace mapping = brindlecove::connectors::spotify_artist::metrics_mapping;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: {
            (void)page_text::monthly_listeners(text);
            (void)page_text::world_rank(text);
            break;
        }
        case 1: {
            const std::size_t line = text.find('\n');
            mapping::MetricSource metric{.key = "k",
                                         .kind = static_cast<mapping::MetricKind>(data[0] / 3 % 3),
                                         .from = std::string(text.substr(0, line))};
            const std::string_view page =
                line == std::string_view::npos ? std::string_view() : text.substr(line + 1);
            auto value = mapping::resolve_metric_from_dom(metric, page);
            if (value && metric.kind == mapping::MetricKind::Count)
                FUZZ_CHECK(value->is_number_unsigned());
            if (value && metric.kind != mapping::MetricKind::Count)
                FUZZ_CHECK(value->is_string() && !value->get_ref<const std::string&>().empty());
            break;
        }
        default: {
            auto report = page_text::read_title(text, "bcv-artist-harvest:");
            if (report && report->found)
                FUZZ_CHECK(brindlecove::support::text::is_valid_utf8(report->text));
        }
    }
    return 0;
}
