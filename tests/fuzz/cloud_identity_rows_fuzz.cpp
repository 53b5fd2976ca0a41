// A workspace's identity list as the cloud-first renewal reads it. A list that reads, written
// and read again, is equal; a row that reads as the renewal's reads the same three members
// whatever the row's other members hold.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cloud/token_refresh.hpp"
#include "support/json.hpp"

namespace json = brindlecove::support::json;
using Row = brindlecove::cloud::token_refresh::IdentityRow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto rows = json::from_text<std::vector<Row>>(text)) {
        const auto again = json::from_text<std::vector<Row>>(json::to_text(*rows));
        FUZZ_CHECK(again && *again == *rows);
    }
    return 0;
}
