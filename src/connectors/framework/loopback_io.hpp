#pragma once

// The socket work the local sign-in servers share: loopback listeners, connections read without
// blocking up to their request head (through TLS where the server has it), answers written
// whole, and the serving loop that judges every connection's peer before it reads a byte.
// Used by the callback server and the one-time address; nothing else.

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include "connectors/framework/loopback.hpp"
#include "connectors/framework/loopback_request.hpp"
#include "connectors/framework/loopback_types.hpp"
#include "support/c_handle.hpp"
#include "support/clock.hpp"

namespace brindlecove::connectors::framework::loopback::io {

using Clock = std::chrono::steady_clock;
using SslCtxPtr = support::CHandle<SSL_CTX, SSL_CTX_free>;
using SslPtr = support::CHandle<SSL, SSL_free>;

// The longest single poll, so that a test clock moved by another thread is seen soon.
inline constexpr std::chrono::milliseconds kPollSlice(100);

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset();

  private:
    int fd_ = -1;
};

std::string system_text(int err);

// SIGPIPE blocked on this thread while it writes to sockets (OpenSSL writes with write(), which
// raises it for a peer that has gone); a SIGPIPE raised meanwhile is taken off before the mask
// is restored.
class SigpipeBlock {
  public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t old_{};
    bool was_pending_ = false;
};

struct Connection {
    Fd fd;
    SslPtr ssl;  // with TLS only
    Clock::time_point deadline;
    bool handshaken = false;
    bool refused = false;  // its peer is not the user's own: answered 403 unread
    // Answered and shut for writing: what it still sends is read and dropped until it closes
    // (closing a socket with unread bytes would reset the connection before the answer is read).
    bool draining = false;
    short events = POLLIN;
    std::string received;
};

// A non-blocking socket listening on the loopback address of `family` (127.0.0.1 or ::1) at
// `port`, with the port it got; the system's error number otherwise.
std::expected<std::pair<Fd, std::uint16_t>, int> listen_on_loopback(int family, std::uint16_t port);

// An HTTP/1.1 answer that closes the connection; `extra` are header lines, each with its CRLF.
std::string serialize(int status, std::string_view content_type, std::string_view body,
                      std::string_view extra = {});

// The plain page a refused connection gets.
std::string refused_bytes();

// Writes `bytes` whole before `deadline`, or gives up; the browser may have gone.
void write_all(Connection& conn, std::string_view bytes, Clock::time_point deadline,
               const support::Clock& clock);

// Why a connection was refused: the other user who owns its peer, or why the owner could not
// be told.
struct Refusal {
    std::optional<uid_t> uid;
    std::string reason;  // when the lookup could not be made
};

// The serving loop over `listeners`: every connection's peer is looked up as it is accepted;
// one that is not the user's own is answered 403 (after the TLS handshake, with TLS) without
// its request being read, and logged once per user or reason. The heads of the others go to
// `on_head`, which writes the answer and may end the serving with an outcome.
class Serving {
  public:
    using OnHead = std::function<std::optional<Outcome>(Connection&, const RequestHead&,
                                                        Clock::time_point write_by)>;
    using OnRefused = std::function<void(const Refusal&)>;

    Serving(const std::vector<Fd>& listeners, SSL_CTX* tls, const Words& words,
            const support::Clock& clock, std::chrono::milliseconds connection_time, PeerOwner owner,
            std::string_view what);

    OnHead on_head;
    OnRefused on_refused;  // may be empty

    // Waits at most `most` (and at most a poll slice) for the sockets and handles what came:
    // nothing when the serving goes on, an outcome of on_head, or the failure text of a
    // listener.
    std::optional<std::expected<Outcome, std::string>> turn(Clock::duration most);

  private:
    void accept_from(const Fd& listener, std::optional<std::string>& failed);
    void refuse(Connection& conn, const Refusal& refusal);

    const std::vector<Fd>& listeners_;
    SSL_CTX* tls_;
    Words words_;
    const support::Clock& clock_;
    std::chrono::milliseconds connection_time_;
    PeerOwner owner_;
    std::string_view what_;
    std::vector<Connection> connections_;
    std::set<std::string> logged_;
};

// A one-time address standing for `target` on 127.0.0.1, through TLS with `tls` (which it
// takes a reference of) or plain http when it is null.
std::expected<OneTimeAddress, Error> open_one_time(std::string target, SSL_CTX* tls,
                                                   const Words& words,
                                                   const OneTimeOptions& options);

}  // namespace brindlecove::connectors::framework::loopback::io
