/*
 * Finds the uid behind the far end of a connected TCP socket by asking the Linux kernel over
 * netlink. peer_owner drives the work: address_pair reads both ends of the connection,
 * diag_request packs them into a lookup seen from the peer's side, and read_diag_answer walks the
 * reply and holds it against the same pair and sequence number. Building the request and reading
 * the answer work on plain bytes and do no I/O of their own. Failures travel up as text in
 * std::expected.
 */
#include "support/socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace brindlecove::support::socket_owner {

namespace {

// The address stays in network order and only the port is turned into host order, so a port taken
// from an Endpoint must pass through htons before it goes into a kernel structure. An IPv4 address
// fills the first 4 of the 16 bytes and leaves the other 12 zero.
std::expected<Endpoint, std::string> endpoint_of(const sockaddr_storage& address) {
    Endpoint out;
    out.family = address.ss_family;
    if (address.ss_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, &address, sizeof v4);
        std::memcpy(out.address.data(), &v4.sin_addr, 4);
        out.port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &address, sizeof v6);
        std::memcpy(out.address.data(), &v6.sin6_addr, 16);
        out.port = ntohs(v6.sin6_port);
    } else {
        return std::unexpected(
            fmt::format("the connection is not over IPv4 or IPv6 (family {})", address.ss_family));
    }
    return out;
}

// The request's socket id: the socket whose own end is our peer and whose peer is our end.
inet_diag_sockid sockid_of(const AddressPair& pair) {
    inet_diag_sockid id{};
    // If our end is port 8080 and the peer's is 50312, the source port becomes 50312 and the
    // destination port 8080.
    id.idiag_sport = htons(pair.peer.port);
    id.idiag_dport = htons(pair.local.port);
    std::memcpy(id.idiag_src, pair.peer.address.data(), sizeof id.idiag_src);
    std::memcpy(id.idiag_dst, pair.local.address.data(), sizeof id.idiag_dst);
    id.idiag_if = 0;
    // With no cookie in either half, the kernel matches on addresses and ports alone.
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return id;
}

bool same_address(const __be32 (&field)[4], const Endpoint& end) {
    // For IPv4 only the first 4 bytes carry the address, so what the kernel leaves in the other 12
    // cannot spoil the match.
    const std::size_t length = end.family == AF_INET ? 4 : 16;
    return std::memcmp(field, end.address.data(), length) == 0;
}

std::string system_text(int err) {
    return std::strerror(err);
}

}  // namespace

std::expected<AddressPair, std::string> address_pair(int fd) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    // Both lengths are in-out arguments: they must hold the buffer size before the calls.
    socklen_t local_length = sizeof local;
    socklen_t peer_length = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0)
        return std::unexpected(fmt::format("getsockname: {}", system_text(errno)));
    // This fails for a socket that is not connected, such as a listening one, so no pair with an
    // empty peer gets out.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
        return std::unexpected(fmt::format("getpeername: {}", system_text(errno)));
    auto local_end = endpoint_of(local);
    if (!local_end)
        return std::unexpected(std::move(local_end.error()));
    auto peer_end = endpoint_of(peer);
    if (!peer_end)
        return std::unexpected(std::move(peer_end.error()));
    return AddressPair{*local_end, *peer_end};
}

std::vector<std::uint8_t> diag_request(const AddressPair& pair, std::uint32_t sequence) {
    // The netlink header must come directly before the request. The object is zeroed, so the
    // fields not set below go out as 0.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag the kernel looks up the one socket named by the id and does not list
    // them.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = static_cast<std::uint8_t>(pair.peer.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set, so the request itself rules out no TCP state.
    message.request.idiag_states = ~0U;
    message.request.id = sockid_of(pair);
    std::vector<std::uint8_t> bytes(sizeof message);
    std::memcpy(bytes.data(), &message, sizeof message);
    return bytes;
}

std::expected<uid_t, std::string> read_diag_answer(std::span<const std::uint8_t> answer,
                                                   const AddressPair& pair,
                                                   std::uint32_t sequence) {
    // The offset never passes the end of the answer, so the subtraction in the loop condition
    // cannot wrap. The first message with our sequence number that is an error or a socket decides
    // the result.
    std::size_t at = 0;
    while (answer.size() - at >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, answer.data() + at, sizeof header);
        // A length below the header size would make the payload length wrap, and one beyond the
        // remaining bytes would read outside the answer.
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > answer.size() - at)
            return std::unexpected("the socket diagnostics sent a malformed message");
        const std::span<const std::uint8_t> payload =
            answer.subspan(at + sizeof header, header.nlmsg_len - sizeof header);
        // Messages start on 4-byte boundaries, but the last may come without padding: a 70-byte
        // message that ends the answer aligns to 72 and is held to 70. The step is taken before
        // any check below, so each continue moves on.
        at += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), answer.size() - at);
        if (header.nlmsg_seq != sequence)
            continue;  // an answer to an earlier request
        if (header.nlmsg_type == NLMSG_ERROR) {
            nlmsgerr error;
            if (payload.size() < sizeof error)
                return std::unexpected("the socket diagnostics sent a truncated error");
            std::memcpy(&error, payload.data(), sizeof error);
            if (error.error == 0)
                continue;  // an acknowledgement
            if (error.error == -ENOENT)
                return std::unexpected("no such socket on this machine (the peer has gone)");
            // Netlink sends negative errno values. The range test keeps the negation from
            // overflowing and an odd number from being read as an errno: -13 becomes 13, while 5
            // or -5000 becomes EPROTO.
            const int err = error.error < 0 && error.error > -4096 ? -error.error : EPROTO;
            return std::unexpected(
                fmt::format("the socket diagnostics refused: {}", system_text(err)));
        }
        if (header.nlmsg_type == NLMSG_DONE)
            break;
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY)
            continue;
        inet_diag_msg socket;
        if (payload.size() < sizeof socket)
            return std::unexpected("the socket diagnostics sent a truncated socket");
        std::memcpy(&socket, payload.data(), sizeof socket);
        // The uid counts only if the answer describes exactly the socket that was asked for. Ports
        // arrive in network order and are converted before the comparison.
        if (socket.idiag_family != pair.peer.family ||
            ntohs(socket.id.idiag_sport) != pair.peer.port ||
            ntohs(socket.id.idiag_dport) != pair.local.port ||
            !same_address(socket.id.idiag_src, pair.peer) ||
            !same_address(socket.id.idiag_dst, pair.local))
            return std::unexpected("the socket diagnostics described another socket");
        // A socket no process holds any more (closed, in FIN-WAIT-2 or TIME-WAIT, or not yet
        // accepted) is reported with uid 0 and no inode: its user cannot be told.
        if (socket.idiag_inode == 0)
            return std::unexpected("the peer's socket is no longer held by a process");
        return static_cast<uid_t>(socket.idiag_uid);
    }
    return std::unexpected("no such socket on this machine (the peer has gone)");
}

std::expected<uid_t, std::string> peer_owner(int fd) {
    auto pair = address_pair(fd);
    if (!pair)
        return std::unexpected(std::move(pair.error()));
    // The descriptor is opened for this call alone and is not passed on to programs the process
    // executes.
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return std::unexpected(
            fmt::format("no socket diagnostics (NETLINK_SOCK_DIAG): {}", system_text(errno)));
    // Closes the descriptor on every return below, the error paths included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{diag};
    // The kernel answers at once; a bound keeps a broken one from holding up the server.
    const timeval limit{1, 0};
    ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    // Shared by all calls and threads, so concurrent requests carry different numbers until the
    // counter wraps.
    static std::atomic<std::uint32_t> next_sequence{1};
    const std::uint32_t sequence = next_sequence.fetch_add(1);
    const std::vector<std::uint8_t> request = diag_request(*pair, sequence);
    // The port id stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return std::unexpected(
            fmt::format("cannot ask the socket diagnostics: {}", system_text(errno)));
    std::vector<std::uint8_t> answer(16 * 1024);
    for (;;) {
        const long n = ::recv(diag, answer.data(), answer.size(), 0);
        // A signal only restarts the wait, with a new time limit. A timeout is not EINTR and
        // leaves through the error return below.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(
                fmt::format("no answer from the socket diagnostics: {}", system_text(errno)));
        // One datagram settles the matter: the loop repeats only after an interrupted recv.
        return read_diag_answer(std::span(answer.data(), static_cast<std::size_t>(n)), *pair,
                                sequence);
    }
}

}  // namespace brindlecove::support::socket_owner
