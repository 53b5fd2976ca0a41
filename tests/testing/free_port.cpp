#include "testing/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace brindlecove::testing {

namespace {

// A TCP socket bound with SO_REUSEADDR to the loopback address of `ipv6`'s family at `port`
// (0: the system picks); -1 with errno when it could not be bound.
int bound_socket(bool ipv6, std::uint16_t port) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    int bound = -1;
    if (ipv6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr = in6addr_loopback;
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    } else {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    if (bound != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

}  // namespace

ReservedLoopbackPort::ReservedLoopbackPort() {
    // The system picks the IPv4 port, which may be taken on ::1: a few picks are tried.
    for (int pick = 0; pick < 16 && port_ == 0; ++pick) {
        ipv4_ = bound_socket(false, 0);
        if (ipv4_ < 0)
            return;
        const std::uint16_t port = bound_port(ipv4_);
        ipv6_ = bound_socket(true, port);
        // No ::1 on this machine: 127.0.0.1 alone.
        if (port != 0 && (ipv6_ >= 0 || errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL)) {
            port_ = port;
            break;
        }
        for (int* fd : {&ipv4_, &ipv6_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
}

ReservedLoopbackPort::~ReservedLoopbackPort() {
    for (const int fd : {ipv4_, ipv6_})
        if (fd >= 0)
            ::close(fd);
}

int listen_on_loopback_port(std::uint16_t port, bool ipv6) {
    const int fd = bound_socket(ipv6, port);
    if (fd >= 0 && ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace brindlecove::testing
