// The kernel's table of locks (/proc/locks) as the lock refusal reads it for the holder of one
// file: whatever the text, an answer is a process number above zero, from a line that names
// that very file.

#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "support/file_lock.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view table(reinterpret_cast<const char*>(data), size);
    const auto holder =
        brindlecove::support::file_lock::holder_in_lock_table(table, makedev(8, 1), 1234);
    if (holder) {
        FUZZ_CHECK(*holder > 0);
        FUZZ_CHECK(table.find("08:01:1234") != std::string_view::npos);
    }
    return 0;
}
