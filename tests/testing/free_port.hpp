#pragma once

// A loopback TCP port kept for a test that needs a fixed local callback port: tests run in
// parallel, so each takes one of its own instead of sharing a constant.
//
// A port only picked and given back could be taken by any other program before the program
// under test binds it, seconds later and often in another process. So the port stays reserved
// while the object lives: it is bound on 127.0.0.1 and on ::1 (where the machine has it) with
// SO_REUSEADDR and never listened on. The program's callback server, which binds with
// SO_REUSEADDR too, can listen there; the system hands the port to no other socket that asks
// for any port, and a socket that asks for this one without SO_REUSEADDR is refused.

#include <cstdint>

namespace brindlecove::testing {

class ReservedLoopbackPort {
  public:
    ReservedLoopbackPort();
    ~ReservedLoopbackPort();
    ReservedLoopbackPort(const ReservedLoopbackPort&) = delete;
    ReservedLoopbackPort& operator=(const ReservedLoopbackPort&) = delete;

    // The reserved port; 0 when the system handed none.
    std::uint16_t port() const { return port_; }

  private:
    int ipv4_ = -1;
    int ipv6_ = -1;
    std::uint16_t port_ = 0;
};

// Another program's listener on 127.0.0.1 or ::1 (`ipv6`) at `port`, as one that took the port
// would hold it: with SO_REUSEADDR, so it can take a reserved port; -1 when it could not.
// The caller closes it.
int listen_on_loopback_port(std::uint16_t port, bool ipv6 = false);

}  // namespace brindlecove::testing
