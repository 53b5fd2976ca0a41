// publishing_jobs.json as the job store reads it: an array of job records, each state told by
// its `status` wherever it stands, the payload any JSON value under the depth limit. A text
// that reads, written and read again, gives the same jobs and the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "publishing/store.hpp"
#include "support/json.hpp"

namespace store = brindlecove::publishing::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto jobs = store::parse_jobs(text);
    if (!jobs)
        return 0;
    const std::string written = brindlecove::support::json::to_text(*jobs);
    const auto again = store::parse_jobs(written);
    FUZZ_CHECK(again && *again == *jobs);
    FUZZ_CHECK(brindlecove::support::json::to_text(*again) == written);
    return 0;
}
