// What the Facebook Pages connector reads back from storage besides its cache: the user token
// and a Page token kept in the secret store (read strictly) and the pulled-Pages ledger. Each
// record that reads, written and read back, is equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "connectors/facebook/pulled_pages.hpp"
#include "connectors/facebook/types.hpp"
#include "support/json.hpp"

namespace json = brindlecove::support::json;
namespace facebook = brindlecove::connectors::facebook;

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
            read_back<facebook::types::FacebookTokenSet>(text);
            break;
        case 1:
            read_back<facebook::types::FacebookPageToken>(text);
            break;
        default: {
            const auto ids = facebook::pulled_pages::parse(text);
            FUZZ_CHECK(facebook::pulled_pages::parse(json::to_text(ids)) == ids);
        }
    }
    return 0;
}
