// Secret masking of free text. Masking is idempotent: masked text has nothing left to mask.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "runtime/redaction.hpp"

namespace redaction = brindlecove::runtime::redaction;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string once = redaction::redact(text);
    FUZZ_CHECK(redaction::redact(once) == once);
    return 0;
}
