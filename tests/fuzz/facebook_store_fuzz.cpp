// What the Facebook Pages connector reads back from storage besides its cache: the user token
// and a Page token kept in the secret store (read strictly) and the pulled-Pages ledger. Each
// record that reads, written and read back, is equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/facebook/pulled_pages.hpp"
#include "connectors/facebook/types.hpp"
#include "read_back.hpp"
#include "support/json.hpp"

namespace json = brindlecove::support::json;
namespace facebook = brindlecove::connectors::facebook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            brindlecove::fuzz::read_back<facebook::types::FacebookTokenSet>(text);
            break;
        case 1:
            brindlecove::fuzz::read_back<facebook::types::FacebookPageToken>(text);
            break;
        default: {
            const auto ids = facebook::pulled_pages::parse(text);
            FUZZ_CHECK(facebook::pulled_pages::parse(json::to_text(ids)) == ids);
        }
    }
    return 0;
}
