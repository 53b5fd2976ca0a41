#pragma once

// The processes this test started, directly or through its children (a driver's web processes,
// say), found by their command name in /proc.

#include <cstddef>
#include <string_view>

namespace brindlecove::testing {

// How many descendants of this process have the command name `name` (as /proc/PID/comm gives
// it: at most 15 characters).
std::size_t count_descendants_named(std::string_view name);

}  // namespace brindlecove::testing
