// The URL parser, form decoding and percent-decoding of outside text. An id encoded as one
// path segment decodes to the id and stays one segment; form pairs survive encoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "support/url.hpp"

namespace url = brindlecove::support::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto parsed = url::parse(text)) {
        (void)parsed->port_or_default();
        (void)url::origin(*parsed).to_string();
    }

    const url::Pairs pairs = url::form_decode(text);
    FUZZ_CHECK(url::form_decode(url::form_encode(pairs)) == pairs);
    (void)url::percent_decode(text);

    const std::string segment = url::encode_path_segment(text);
    FUZZ_CHECK(segment.find_first_of("/?#") == std::string::npos);
    FUZZ_CHECK(url::percent_decode(segment) == text);
    return 0;
}
