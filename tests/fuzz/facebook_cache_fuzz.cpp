// facebook_cache.json as the Facebook Pages connector reads it: the current layout, the older
// layout converted on reading, and whatever else reads as the empty cache. Reading never fails,
// and the cache that was read, saved and read again, is equal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "connectors/facebook/cache.hpp"
#include "support/json.hpp"

namespace facebook = brindlecove::connectors::facebook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cache = facebook::cache::from_text(text);
    const auto again = facebook::cache::from_text(brindlecove::support::json::to_text(cache));
    FUZZ_CHECK(again == cache);
    return 0;
}
