#include "connect_proxy.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "support/socket_owner.hpp"

namespace brindlecove::driver {

namespace {

// The most bytes of a request head the proxy reads before it gives up on the connection.
constexpr std::size_t kMaxHead = 8192;

struct Target {
    std::string host;
    std::uint16_t port;
};

// A descriptor closed when this goes.
class Socket {
  public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time, by when the number may belong to
    // another connection.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// One send may take only part of the data, so this loops: of 100 bytes with 60 taken, the view
// shrinks to the last 40. False means that some bytes may already have gone out.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Returns a connected descriptor that the caller must close, or -1 when the name does not resolve
// or no address accepts.
int connect_to(const Target& target) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(target.port);
    if (::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            // Back to -1 so that the loop goes on to the next address.
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b, std::string pending_to_b) {
    // These bytes reached the proxy before anything poll will report, so they must go out first to
    // keep the stream in order.
    if (!pending_to_b.empty() && !send_all(b, pending_to_b))
        return;
    std::array<char, 16384> buffer{};
    std::array<pollfd, 2> fds{{{a, POLLIN, 0}, {b, POLLIN, 0}}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors go to recv too: it returns what is still buffered, then 0 or an
            // error, which ends the relay.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t got = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                return;
            if (!send_all(fds[1 - i].fd, {buffer.data(), static_cast<std::size_t>(got)}))
                return;
        }
    }
}

// Takes ownership of client_fd, so every return closes it.
void serve(int client_fd, Target target) {
    const Socket client(client_fd);
    std::string head;
    std::array<char, 1024> buffer{};
    std::size_t end = std::string::npos;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        // Tested before each read, so a head of exactly 8192 bytes still gets one more read and
        // can grow to 9216.
        if (head.size() > kMaxHead)
            return;
        const ssize_t got = ::recv(client.get(), buffer.data(), buffer.size(), 0);
        if (got <= 0)
            return;
        head.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (!head.starts_with("CONNECT ")) {
        (void)send_all(client.get(),
                       "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                       "Connection: close\r\n\r\n");
        return;
    }
    // Connecting comes before the 200, while a failure can still be answered with 502.
    const Socket upstream(connect_to(target));
    if (upstream.get() < 0) {
        (void)send_all(client.get(), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    if (!send_all(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n"))
        return;
    // Skips the four bytes of the blank line. With end at 60 and 80 bytes read, the 16 from offset
    // 64 on are already tunnel data.
    relay(client.get(), upstream.get(), head.substr(end + 4));
}

}  // namespace

// The socket is listening before this returns, so a client may connect to the port at once.
std::expected<std::uint16_t, std::string> start_connect_proxy(std::string host,
                                                              std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(fmt::format("proxy socket: {}", std::strerror(errno)));
    // The zeroed port lets the kernel choose a free one, which getsockname then writes back into
    // address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Copied before close, which may change errno.
        const std::string failure = std::strerror(errno);
        ::close(fd);
        return std::unexpected(fmt::format("proxy listener: {}", failure));
    }
    std::thread([fd, target = Target{std::move(host), port}] {
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // Every local user can reach a loopback port: only the user's own processes (the
            // driver's web views) are tunnelled.
            if (const auto owner = support::socket_owner::peer_owner(client);
                !owner || *owner != ::geteuid()) {
                (void)send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                ::close(client);
                continue;
            }
            // A thread per connection keeps a long tunnel from holding up the next accept.
            std::thread(serve, client, target).detach();
        }
    }).detach();
    return ntohs(address.sin_port);
}

}  // namespace brindlecove::driver
