// The reserved loopback port: the program's callback server can listen there, and no other
// program can take it meanwhile, whether it asks for that port or for any port.

#include "testing/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

using brindlecove::testing::listen_on_loopback_port;
using brindlecove::testing::ReservedLoopbackPort;

// Binds a socket to 127.0.0.1:`port` as a program that sets no SO_REUSEADDR does (0: the system
// picks), and answers the port it got, or 0 with `err` set.
std::uint16_t plain_bind(std::uint16_t port, int& err, bool listen = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t got = 0;
    err = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        (!listen || ::listen(fd, 1) == 0) &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        got = ntohs(address.sin_port);
    else
        err = errno;
    ::close(fd);
    return got;
}

TEST(ReservedLoopbackPortTest, NoOtherProgramTakesThePortButTheCallbackServerListensThere) {
    const ReservedLoopbackPort reserved;
    ASSERT_NE(reserved.port(), 0);

    int err = 0;
    EXPECT_EQ(plain_bind(reserved.port(), err), 0);
    EXPECT_EQ(err, EADDRINUSE);
    // Sockets that ask for any port, as a program's listeners and outgoing connections do, are
    // never given it while it is reserved.
    for (int i = 0; i < 200; ++i)
        ASSERT_NE(plain_bind(0, err, i % 2 == 0), reserved.port()) << i;

    // The callback server binds with SO_REUSEADDR: it listens on the reserved port, and while it
    // does, nothing else can.
    const int callback = listen_on_loopback_port(reserved.port());
    ASSERT_GE(callback, 0);
    EXPECT_EQ(listen_on_loopback_port(reserved.port()), -1);
    ::close(callback);
    // Closed, the port is reserved again, and the next sign-in can listen there too.
    EXPECT_EQ(plain_bind(reserved.port(), err), 0);
    const int again = listen_on_loopback_port(reserved.port());
    EXPECT_GE(again, 0);
    ::close(again);
}

}  // namespace
