#pragma once

// A loopback TCP port that nothing listens on, for a test that needs a fixed local callback
// port: tests run in parallel, so each takes one of its own instead of sharing a constant.

#include <cstdint>

namespace brindlecove::testing {

// A port the system just handed out for 127.0.0.1 and took back; 0 when it handed none.
std::uint16_t free_loopback_port();

}  // namespace brindlecove::testing
