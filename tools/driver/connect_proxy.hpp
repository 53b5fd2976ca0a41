#pragma once

// A loopback HTTP CONNECT proxy that tunnels every connection, whatever host it names, to one
// target: how the driver's --route-all-to reaches the web views, which take a proxy rather than
// a host override. It listens on 127.0.0.1 on a free port and runs for the life of the process.

#include <cstdint>
#include <expected>
#include <string>

namespace brindlecove::driver {

// Starts the proxy towards `host`:`port` and answers the port it listens on.
std::expected<std::uint16_t, std::string> start_connect_proxy(std::string host, std::uint16_t port);

}  // namespace brindlecove::driver
