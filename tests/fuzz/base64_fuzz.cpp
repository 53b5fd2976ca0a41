// Standard and URL-safe base64 decoding of outside text. A decoder that accepts only canonical
// text must give the text back when the bytes are encoded again, and encoded bytes must decode
// to themselves.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "check.hpp"
#include "support/base64.hpp"

namespace base64 = brindlecove::support::base64;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::span<const std::uint8_t> bytes(data, size);

    if (auto decoded = base64::decode(text))
        FUZZ_CHECK(base64::encode(*decoded) == text);
    if (auto decoded = base64::decode_url_nopad(text))
        FUZZ_CHECK(base64::encode_url_nopad(*decoded) == text);

    auto standard = base64::decode(base64::encode(bytes));
    FUZZ_CHECK(standard &&
               std::equal(standard->begin(), standard->end(), bytes.begin(), bytes.end()));
    auto url_safe = base64::decode_url_nopad(base64::encode_url_nopad(bytes));
    FUZZ_CHECK(url_safe &&
               std::equal(url_safe->begin(), url_safe->end(), bytes.begin(), bytes.end()));
    return 0;
}
