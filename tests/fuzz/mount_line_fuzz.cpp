// The mount table's reader (a line of /proc/self/mountinfo), which names the mount point that the
// advice for a drive without modes gives. A line it reads is of the device asked for and names a
// mount point and a type; the device of a line never matches another one.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "support/file_modes.hpp"

namespace file_modes = brindlecove::support::file_modes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto read = file_modes::parse_mount_line(line, 8, 1);
    if (!read)
        return 0;
    FUZZ_CHECK(!read->mount.empty());
    FUZZ_CHECK(!read->type.empty());
    FUZZ_CHECK(read->type.find(' ') == std::string::npos);
    FUZZ_CHECK(line.find(" 8:1 ") != std::string_view::npos);
    FUZZ_CHECK(!file_modes::parse_mount_line(line, 8, 2));
    return 0;
}
