// Who owns the other end of a loopback connection: the kernel's real answer for the test's own
// connections (and, as root, for another user's), and the reading of answers made by hand.

#include "support/socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brindlecove::support::socket_owner {
namespace {

using ::testing::HasSubstr;

// A listener on the loopback address of `family` at a port the system picks, and its port.
std::pair<int, std::uint16_t> listen_on(int family) {
    // The result is not checked here: if the family is unsupported this is -1, bind() then fails
    // on it, and the caller gets the same {-1, 0} as for any other failure.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed so that the port stays 0, which asks the system to pick a free one.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    }
    // With no loopback address of this family, bind() is what fails, and the caller decides
    // whether that matters.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return {-1, 0};
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is known only after getsockname() has overwritten the address with the one really
    // bound, and it arrives in network byte order.
    const std::uint16_t port = family == AF_INET6
                                   ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return {fd, port};
}

// Opens a blocking client connection to a listener on the same loopback address. The kernel
// completes the handshake into the listen backlog, so one thread can connect first and accept
// afterwards without a deadlock.
int connect_to(int family, std::uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4->sin_port = htons(port);
        length = sizeof *v4;
    }
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    return fd;
}

// Holds both ends of a connection in this process and asks about the far end through the accepted
// one, first while the client is open and then after it has closed.
TEST(SocketOwnerTest, TheUsersOwnConnectionIsTheirsOnBothLoopbackAddresses) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "::1");
        const auto [listener, port] = listen_on(family);
        if (listener < 0 && family == AF_INET6)
            continue;  // no ::1 on this machine
        // IPv4 loopback is required: a missing listener is excused for IPv6 alone.
        ASSERT_GE(listener, 0);
        const int client = connect_to(family, port);
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        const auto owner = peer_owner(accepted);
        ASSERT_TRUE(owner) << owner.error();
        // The client socket was created by this process, so its owner is the effective user
        // running the test.
        EXPECT_EQ(*owner, ::geteuid());

        // Once the peer has closed its socket, nobody holds it: its user cannot be told.
        ::close(client);
        // The peer's close makes the accepted end readable (end of file). Waiting for that, up to
        // 5 seconds, makes sure the second question is asked after the connection has ended on
        // this side too.
        pollfd ended{accepted, POLLIN, 0};
        ASSERT_EQ(::poll(&ended, 1, 5000), 1);
        const auto gone = peer_owner(accepted);
        EXPECT_FALSE(gone) << "uid " << gone.value_or(0);
        ::close(accepted);
        ::close(listener);
    }
}

// Server and client run as different users here, so an answer that named the accepting side's
// owner would give 0 and fail, which the single-user test cannot detect.
TEST(SocketOwnerTest, AnotherUsersConnectionIsTheirs) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing another local user needs root (setpriv to uid 65534)";
    const auto [listener, port] = listen_on(AF_INET);
    ASSERT_GE(listener, 0);
    // Runs on its own thread because std::system() blocks until curl exits, while this thread has
    // to accept the connection curl is waiting on.
    auto client = std::async(std::launch::async, [port] {
        return std::system(
            fmt::format("setpriv --reuid=65534 --regid=65534 --clear-groups curl -s --noproxy '*' "
                        "-m 5 -o /dev/null http://127.0.0.1:{}/",
                        port)
                .c_str());
    });
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    // Asked before anything is closed: curl is still waiting for a response, so its socket is open
    // and has an owner. The result is checked later, after the cleanup.
    const auto owner = peer_owner(accepted);
    ::close(accepted);
    ::close(listener);
    // Closing the accepted end first lets curl finish without waiting out its 5 second limit. Its
    // exit status is ignored, since it never gets an HTTP response.
    client.get();
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(*owner, 65534u);
}

// ---- Answers made by hand ----

const AddressPair kPair{
    .local = {.family = AF_INET, .address = {127, 0, 0, 1}, .port = 53682},
    .peer = {.family = AF_INET, .address = {127, 0, 0, 1}, .port = 40001},
};
// Cases also use 6 and 8, which must not be taken for answers to this request.
constexpr std::uint32_t kSequence = 7;

// Builds one netlink message: header, payload, then zero padding to a 4-byte boundary. The
// header's length leaves the padding out: a 2-byte payload gives a length of 18 in a buffer of 20
// bytes.
std::vector<std::uint8_t> message(std::uint16_t type, std::uint32_t sequence, const void* payload,
                                  std::size_t size) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + size);
    header.nlmsg_type = type;
    header.nlmsg_seq = sequence;
    std::vector<std::uint8_t> bytes(NLMSG_ALIGN(header.nlmsg_len));
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, payload, size);
    return bytes;
}

// The error is a negated errno, as the kernel sends it; 0 makes the message an acknowledgement.
std::vector<std::uint8_t> error_message(int error, std::uint32_t sequence = kSequence) {
    nlmsgerr body{};
    body.error = error;
    return message(NLMSG_ERROR, sequence, &body, sizeof body);
}

// Describes the socket from its own side, so the pair is swapped: for kPair the source port is
// 40001 (our peer) and the destination port 53682 (our local end). Ports go in network order, and
// just 4 address bytes are copied, so this serves IPv4 pairs.
inet_diag_msg socket_of(const AddressPair& pair, std::uint32_t uid, std::uint32_t inode = 99) {
    inet_diag_msg socket{};
    socket.idiag_family = static_cast<std::uint8_t>(pair.peer.family);
    socket.idiag_state = 1;
    socket.id.idiag_sport = htons(pair.peer.port);
    socket.id.idiag_dport = htons(pair.local.port);
    std::memcpy(socket.id.idiag_src, pair.peer.address.data(), 4);
    std::memcpy(socket.id.idiag_dst, pair.local.address.data(), 4);
    socket.idiag_uid = uid;
    // Inode 0 marks a socket no process holds. The case for it also passes uid 0, which would read
    // as root if the inode were ignored.
    socket.idiag_inode = inode;
    return socket;
}

std::vector<std::uint8_t> socket_message(const inet_diag_msg& socket,
                                         std::uint32_t sequence = kSequence) {
    return message(SOCK_DIAG_BY_FAMILY, sequence, &socket, sizeof socket);
}

// Puts two messages in one buffer, as a single receive may return them. The padding from message()
// keeps the second header aligned.
std::vector<std::uint8_t> joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Feeds hand-made buffers to read_diag_answer(), covering replies that are hard to provoke from a
// real kernel.
TEST(SocketOwnerTest, AnswersAreReadOnlyForTheSocketAskedFor) {
    AddressPair other_port = kPair;
    other_port.peer.port = 40002;
    AddressPair other_address = kPair;
    other_address.peer.address = {127, 0, 0, 2};
    std::vector<std::uint8_t> overlong = socket_message(socket_of(kPair, 1000));
    // The message is 88 bytes long (16 of header, 72 of socket); on a little-endian machine this
    // makes it claim 255.
    overlong[0] = 0xFF;  // a length beyond the bytes received

    struct Case {
        const char* name;
        std::vector<std::uint8_t> answer;
        // Either the uid or the exact error text, so rewording an error means changing it here as
        // well.
        std::expected<uid_t, std::string> read;
    };
    // Messages with another sequence number and acknowledgements are passed over. If nothing else
    // remains, the result equals that of an empty answer or ENOENT: no such socket.
    const Case cases[] = {
        {"the socket", socket_message(socket_of(kPair, 1000)), 1000},
        {"after an answer to an earlier request",
         joined(socket_message(socket_of(kPair, 5), kSequence - 1),
                socket_message(socket_of(kPair, 1000))),
         1000},
        {"after an acknowledgement", joined(error_message(0), socket_message(socket_of(kPair, 7))),
         7},
        {"nothing", {}, std::unexpected("no such socket on this machine (the peer has gone)")},
        {"no such socket", error_message(-ENOENT),
         std::unexpected("no such socket on this machine (the peer has gone)")},
        {"refused", error_message(-EPERM),
         std::unexpected("the socket diagnostics refused: Operation not permitted")},
        {"a socket no process holds", socket_message(socket_of(kPair, 0, 0)),
         std::unexpected("the peer's socket is no longer held by a process")},
        {"another port", socket_message(socket_of(other_port, 1000)),
         std::unexpected("the socket diagnostics described another socket")},
        {"another address", socket_message(socket_of(other_address, 1000)),
         std::unexpected("the socket diagnostics described another socket")},
        {"only an earlier request's", socket_message(socket_of(kPair, 1000), kSequence + 1),
         std::unexpected("no such socket on this machine (the peer has gone)")},
        {"a length beyond the bytes", overlong,
         std::unexpected("the socket diagnostics sent a malformed message")},
        {"a truncated socket", message(SOCK_DIAG_BY_FAMILY, kSequence, "abcd", 4),
         std::unexpected("the socket diagnostics sent a truncated socket")},
        {"a truncated error", message(NLMSG_ERROR, kSequence, "ab", 2),
         std::unexpected("the socket diagnostics sent a truncated error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_diag_answer(c.answer, kPair, kSequence), c.read);
    }
}

// Checks the request's bytes field by field, then that a reply describing the same socket is
// accepted, so both directions agree on which end is the peer.
TEST(SocketOwnerTest, TheRequestAsksForThePeersSocketByItsAddressPair) {
    const std::vector<std::uint8_t> bytes = diag_request(kPair, kSequence);
    ASSERT_EQ(bytes.size(), sizeof(nlmsghdr) + sizeof(inet_diag_req_v2));
    // Copied out rather than cast, since a byte vector holds no header object to point at.
    nlmsghdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.nlmsg_type, SOCK_DIAG_BY_FAMILY);
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST);  // one socket, not a dump
    EXPECT_EQ(header.nlmsg_seq, kSequence);
    inet_diag_req_v2 request;
    std::memcpy(&request, bytes.data() + sizeof header, sizeof request);
    EXPECT_EQ(request.sdiag_family, AF_INET);
    EXPECT_EQ(request.sdiag_protocol, IPPROTO_TCP);
    EXPECT_EQ(ntohs(request.id.idiag_sport), 40001);  // its own end is our peer
    EXPECT_EQ(ntohs(request.id.idiag_dport), 53682);
    // The fallback 0 differs from the expected uid 3, so an error cannot pass as a match.
    EXPECT_EQ(read_diag_answer(socket_message(socket_of(kPair, 3)), kPair, kSequence).value_or(0),
              3u);
}

}  // namespace
}  // namespace brindlecove::support::socket_owner
