#pragma once

// Who owns the other end of a loopback TCP connection. The kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, inet_diag) are asked for the socket whose own address is the connection's
// peer address and whose peer is our end: its answer names the user that opened that socket.
//
//   auto owner = socket_owner::peer_owner(accepted_fd);
//   if (!owner || *owner != ::geteuid()) … refuse …
//
// Every local user can reach every loopback port, so a server meant for the user's own
// programs (a browser coming back from a sign-in) asks this of every connection it accepts.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace brindlecove::support::socket_owner {

// One end of a TCP connection.
struct Endpoint {
    int family = 0;                          // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> address{};  // network order; the first 4 bytes for AF_INET
    std::uint16_t port = 0;                  // host order

    bool operator==(const Endpoint&) const = default;
};

// A connection as its accepting side sees it.
struct AddressPair {
    Endpoint local;
    Endpoint peer;
};

// The address pair of the connected socket `fd`; the system's text when it has none.
std::expected<AddressPair, std::string> address_pair(int fd);

// The netlink message that asks for the socket at the other end of `pair`.
std::vector<std::uint8_t> diag_request(const AddressPair& pair, std::uint32_t sequence);

// Reads the kernel's answer to diag_request(pair, sequence): the uid of the socket it
// describes. The text of why there is none otherwise: the kernel's error, no such socket, a
// socket no process holds (its uid would read as root's), an answer to another request or about
// another socket, a truncated or malformed message. Takes any bytes without failing on them.
std::expected<uid_t, std::string> read_diag_answer(std::span<const std::uint8_t> answer,
                                                   const AddressPair& pair, std::uint32_t sequence);

// The uid that owns the socket at the other end of the connected TCP socket `fd` (an end on this
// machine); the text of why it cannot be told otherwise (no socket diagnostics here, the peer
// has gone).
std::expected<uid_t, std::string> peer_owner(int fd);

}  // namespace brindlecove::support::socket_owner
