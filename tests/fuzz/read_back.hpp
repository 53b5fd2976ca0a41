#pragma once

// The round-trip property of a stored record: whatever reads, written and read back, is equal.

#include <string_view>

#include "check.hpp"
#include "support/json.hpp"

namespace brindlecove::fuzz {

template <class Record>
void read_back(std::string_view text) {
    namespace json = brindlecove::support::json;
    auto record = json::from_text<Record>(text);
    if (!record)
        return;
    auto again = json::from_text<Record>(json::to_text(*record));
    FUZZ_CHECK(again && *again == *record);
}

}  // namespace brindlecove::fuzz
