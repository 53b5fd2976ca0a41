/*
 * Runs the socket side of the loopback servers: non-blocking listeners and connections, plain or
 * TLS, all driven by one poll loop. Each call of Serving::turn drops overdue connections, polls,
 * moves ready connections on through advance, and only then lets accept_from take new ones. A
 * connection refused at accept is merely marked there; a later turn sends it the 403 and drains
 * it. Complete request heads go to on_head, whose outcome, if it gives one, ends the turn and is
 * passed to the caller. Otherwise the caller must keep calling turn, since nothing moves between
 * calls.
 */
#include "connectors/framework/loopback_io.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <openssl/err.h>

#include "runtime/logging/log.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::framework::loopback::io {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::connector_core::loopback";

constexpr std::string_view kRefusedPage =
    "<html><body><h3>Brindlecove</h3><p>This sign-in belongs to another user of this computer "
    "and cannot be used from here.</p></body></html>";

// Pending waits for conn.events, and Closed means the connection can be dropped. Head covers any
// scan result but Incomplete, so a head that is too large arrives as Head too. Refused means the
// 403 can now be written.
enum class Progress { Pending, Closed, Head, Refused };

// After a TLS call on `conn` that answered `result` without finishing: whether it only waits
// for the socket, which `conn.events` then names.
bool tls_would_block(Connection& conn, int result) {
    // Must run before the queue is cleared, because SSL_get_error looks at the error queue as well
    // as at the result.
    const int err = SSL_get_error(conn.ssl.get(), result);
    ERR_clear_error();
    if (err == SSL_ERROR_WANT_READ)
        conn.events = POLLIN;
    else if (err == SSL_ERROR_WANT_WRITE)
        conn.events = POLLOUT;
    else
        return false;
    return true;
}

// Moves one connection on as far as it can without blocking. A refused connection goes no
// further than its TLS handshake.
Progress advance(Connection& conn) {
    if (conn.ssl && !conn.handshaken) {
        // The OpenSSL error queue belongs to the thread, not the connection. An entry left by
        // another connection would make SSL_get_error report a mere would-block as a fatal error.
        ERR_clear_error();
        const int r = SSL_accept(conn.ssl.get());
        if (r != 1)
            return tls_would_block(conn, r) ? Progress::Pending : Progress::Closed;
        conn.handshaken = true;
    }
    // Tested after the handshake, since a TLS browser can read the 403 only over a finished
    // session. A refused plain connection gets here without a byte read.
    if (conn.refused)
        return Progress::Refused;
    char buffer[4096];
    // Reads until the call would block, not once per poll: TLS may already hold decrypted bytes
    // that poll on the socket cannot report.
    for (;;) {
        // Lets the head grow to one byte past the limit, so that the scan can see it is exceeded.
        // With a limit of 16384 and 16000 bytes received, room is min(4096, 385) = 385. It never
        // falls below 1, so a read of 0 really means the peer closed.
        const std::size_t room = std::min(
            sizeof buffer, kMaxHeadBytes + 1 - std::min(conn.received.size(), kMaxHeadBytes));
        long n = 0;
        if (conn.ssl) {
            ERR_clear_error();
            const int r = SSL_read(conn.ssl.get(), buffer, static_cast<int>(room));
            if (r <= 0)
                return tls_would_block(conn, r) ? Progress::Pending : Progress::Closed;
            n = r;
        } else {
            n = ::recv(conn.fd.get(), buffer, room, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                conn.events = POLLIN;
                return Progress::Pending;
            }
            if (n <= 0)
                return Progress::Closed;
        }
        conn.received.append(buffer, static_cast<std::size_t>(n));
        const HeadStatus status = scan_request_head(conn.received).status;
        if (status != HeadStatus::Incomplete)
            return Progress::Head;
    }
}

// The account name of `uid`, quoted; "(no account)" when it has none here.
std::string account_of(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(1024);
    // ERANGE means the buffer was too small, so it doubles from 1024 up to 1 MiB. A lookup that
    // still fails leaves found null and reads as no account.
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < 1024 * 1024)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return "(no account)";
    // pw_name points into buffer, so the text must be copied out before buffer goes away.
    return support::text::quoted(entry.pw_name);
}

// Reads and drops what a draining connection sent; whether it is still open.
bool drain(Connection& conn) {
    char buffer[4096];
    // At most 16 reads of 4096 bytes, 64 KiB a turn, so one busy sender cannot hold up the others.
    // Poll reports whatever is left next time.
    for (int reads = 0; reads < 16; ++reads) {
        const long n = ::recv(conn.fd.get(), buffer, sizeof buffer, 0);
        if (n > 0)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and lose it.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second reset harmless; otherwise it could close an unrelated descriptor that had
    // been given the same number.
    fd_ = -1;
}

std::string system_text(int err) {
    return std::strerror(err);
}

// Blocks SIGPIPE for the calling thread, because OpenSSL's own writes to a closed socket can raise
// it, unlike the MSG_NOSIGNAL send in write_all. The mask is per thread, so the object must be
// destroyed on the thread that made it.
SigpipeBlock::SigpipeBlock() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
}

SigpipeBlock::~SigpipeBlock() {
    // A signal that was pending beforehand is not ours to swallow. Otherwise those raised
    // meanwhile are taken, without waiting, before the old mask returns; unblocking first would
    // deliver them.
    if (!was_pending_) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

std::expected<std::pair<Fd, std::uint16_t>, int> listen_on_loopback(int family,
                                                                    std::uint16_t port) {
    Fd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return std::unexpected(errno);
    // Connections the last sign-in closed may linger in TIME_WAIT; they must not keep the next
    // sign-in from binding. A socket still listening on the port is refused all the same.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    sockaddr* address = nullptr;
    socklen_t length = 0;
    if (family == AF_INET6) {
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr = in6addr_loopback;
        address = reinterpret_cast<sockaddr*>(&v6);
        length = sizeof v6;
    } else {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address = reinterpret_cast<sockaddr*>(&v4);
        length = sizeof v4;
    }
    // The second call is skipped when bind fails, so errno belongs to whichever step failed first.
    if (::bind(fd.get(), address, length) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
        return std::unexpected(errno);
    // Overwrites the same address structure with what was really bound. For port 0 this is the
    // only way to learn the port the system picked.
    if (::getsockname(fd.get(), address, &length) != 0)
        return std::unexpected(errno);
    const std::uint16_t bound = family == AF_INET6 ? ntohs(v6.sin6_port) : ntohs(v4.sin_port);
    return std::pair<Fd, std::uint16_t>(std::move(fd), bound);
}

// extra is pasted in as it stands, so each header line in it must end in CRLF. A status without a
// branch below gets the reason OK. serialize(431, "", "") gives the status line, no Content-Type
// and Content-Length: 0.
std::string serialize(int status, std::string_view content_type, std::string_view body,
                      std::string_view extra) {
    std::string_view reason = "OK";
    if (status == 302)
        reason = "Found";
    else if (status == 403)
        reason = "Forbidden";
    else if (status == 404)
        reason = "Not Found";
    else if (status == 431)
        reason = "Request Header Fields Too Large";
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
    if (!content_type.empty())
        out += fmt::format("Content-Type: {}\r\n", content_type);
    out += extra;
    out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
    out += body;
    return out;
}

std::string refused_bytes() {
    return serialize(403, "text/html; charset=utf-8", kRefusedPage, "Cache-Control: no-store\r\n");
}

// Blocks the serving thread until the bytes are out, the deadline passes or the socket fails. It
// does not report which, so callers cannot tell a cut-off answer from a full one. The deadline is
// checked after each attempt, so even a late call tries one write.
void write_all(Connection& conn, std::string_view bytes, Clock::time_point deadline,
               const support::Clock& clock) {
    while (!bytes.empty()) {
        long n = 0;
        conn.events = POLLOUT;
        if (conn.ssl) {
            ERR_clear_error();
            const int r = SSL_write(conn.ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
            if (r <= 0 && !tls_would_block(conn, r))
                return;
            // A write that would block counts as 0 bytes, so the next SSL_write repeats the same
            // pointer and length, as OpenSSL requires of a retry.
            n = std::max(r, 0);
        } else {
            n = ::send(conn.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return;
                n = 0;
            }
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (bytes.empty())
            break;
        const auto left = deadline - clock.monotonic_now();
        if (left <= Clock::duration::zero())
            return;
        pollfd pfd{conn.fd.get(), conn.events, 0};
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on a zero timeout. The slice
        // makes the loop look at the clock again regularly.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(left, kPollSlice));
        if (::poll(&pfd, 1, static_cast<int>(ms.count())) < 0 && errno != EINTR)
            return;
    }
    // Reached only when everything was written; OpenSSL forbids a shutdown after a fatal error.
    // The single call sends our close notice without waiting for the peer's.
    if (conn.ssl) {
        ERR_clear_error();
        SSL_shutdown(conn.ssl.get());
        ERR_clear_error();
    }
}

// A null tls serves plain http. An empty owner does not switch the user check off: every
// connection is then refused.
Serving::Serving(const std::vector<Fd>& listeners, SSL_CTX* tls, const Words& words,
                 const support::Clock& clock, std::chrono::milliseconds connection_time,
                 PeerOwner owner, std::string_view what)
    : listeners_(listeners),
      tls_(tls),
      words_(words),
      clock_(clock),
      connection_time_(connection_time),
      owner_(std::move(owner)),
      what_(what) {}

// Only marks the connection, logs and notifies; turn writes the 403 later. A TLS connection keeps
// its events, as its handshake must finish first.
void Serving::refuse(Connection& conn, const Refusal& refusal) {
    conn.refused = true;
    if (!conn.ssl)
        conn.events = POLLOUT;  // answered as soon as it can be written to
    // Logs once per user, or once per reason when the user is unknown. Five connections from uid
    // 1001 give one warning but five on_refused calls.
    const std::string key = refusal.uid ? fmt::format("uid {}", *refusal.uid) : refusal.reason;
    if (logged_.insert(key).second) {
        if (refusal.uid) {
            runtime::logging::warn(
                kTarget,
                fmt::format("refused a connection to {}: it came from another user of this "
                            "computer",
                            what_),
                {{"connector", words_.connector},
                 {"peer_uid", *refusal.uid},
                 {"peer_account", account_of(*refusal.uid)}});
        } else {
            runtime::logging::warn(
                kTarget,
                fmt::format("refused a connection to {}: the user it came from cannot be told",
                            what_),
                {{"connector", words_.connector}, {"reason", refusal.reason}});
        }
    }
    if (on_refused)
        on_refused(refusal);
}

void Serving::accept_from(const Fd& listener, std::optional<std::string>& failed) {
    for (;;) {
        Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.get() < 0) {
            const int err = errno;
            // Nothing more to take, or a connection that went away before it was taken.
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED ||
                err == EPROTO || err == ENETDOWN || err == ENOPROTOOPT || err == EHOSTDOWN ||
                err == ENONET || err == EHOSTUNREACH || err == EOPNOTSUPP || err == ENETUNREACH ||
                err == EPERM)
                return;
            failed = system_text(err);
            return;
        }
        // Connections are kept in order of arrival, so the front one is the oldest. With 16
        // waiting, the 17th closes it.
        if (connections_.size() == kMaxPendingConnections)
            connections_.erase(connections_.begin());
        Connection conn;
        // Set once and never extended, so it covers handshake, head and any draining together.
        conn.deadline = clock_.monotonic_now() + connection_time_;
        if (tls_) {
            conn.ssl.reset(SSL_new(tls_));
            // SSL_set_fd does not take ownership: the Fd still closes the socket. The descriptor
            // keeps its number when fd is moved into conn below.
            if (!conn.ssl || SSL_set_fd(conn.ssl.get(), fd.get()) != 1) {
                ERR_clear_error();
                continue;  // this connection only; the serving goes on
            }
        }
        conn.fd = std::move(fd);
        // Judged before a byte of it is read: every local user can reach a loopback port.
        const auto owner = owner_ ? owner_(conn.fd.get())
                                  : std::expected<uid_t, std::string>(
                                        std::unexpect, "no way to look up a connection's user");
        if (!owner)
            refuse(conn, Refusal{.uid = std::nullopt, .reason = owner.error()});
        else if (*owner != ::geteuid())
            refuse(conn, Refusal{.uid = *owner, .reason = {}});
        connections_.push_back(std::move(conn));
    }
}

// An empty result means nothing is decided and the caller should call again; an Outcome ends the
// serving, and an error text means the server itself failed. most limits the wait in poll, not the
// time spent writing answers.
std::optional<std::expected<Outcome, std::string>> Serving::turn(Clock::duration most) {
    const Clock::time_point now = clock_.monotonic_now();
    // Done before polling, so each remaining deadline is ahead of now and can safely shorten the
    // timeout.
    std::erase_if(connections_, [now](const Connection& c) { return c.deadline <= now; });

    Clock::duration timeout = std::min<Clock::duration>(most, kPollSlice);
    std::vector<pollfd> fds;
    for (const Fd& listener : listeners_)
        fds.push_back({listener.get(), POLLIN, 0});
    // With two listeners, connection 0 is fds[2] and connection 1 is fds[3]. Both vectors must
    // change together while the loop below runs.
    const std::size_t first = listeners_.size();  // the connections' fds follow
    for (const auto& c : connections_) {
        fds.push_back({c.fd.get(), c.events, 0});
        timeout = std::min<Clock::duration>(timeout, c.deadline - now);
    }
    // Rounding up avoids a busy loop just before a deadline. The floor of zero matters because
    // poll takes a negative timeout as waiting forever.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
        std::max<Clock::duration>(timeout, Clock::duration::zero()));
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(ms.count()));
    if (ready < 0) {
        if (errno == EINTR)
            return std::nullopt;
        return std::unexpected(system_text(errno));
    }
    if (ready == 0)
        return std::nullopt;

    // Requests first, in the order their connections came; then new connections.
    for (std::size_t i = 0; i < connections_.size();) {
        Connection& conn = connections_[i];
        if (fds[first + i].revents == 0) {
            ++i;
            continue;
        }
        if (conn.draining) {
            if (drain(conn)) {
                ++i;
                continue;
            }
        } else if (const Progress progress = advance(conn); progress == Progress::Pending) {
            ++i;
            continue;
        } else if (progress == Progress::Refused) {
            // The answer gets a time limit of its own, as the connection's deadline may be nearly
            // used up.
            write_all(conn, refused_bytes(), clock_.monotonic_now() + connection_time_, clock_);
            ::shutdown(conn.fd.get(), SHUT_WR);
            // Closing now, with request bytes still unread, could make TCP send a reset that
            // destroys the 403 before the browser reads it. The connection stays until the peer
            // closes or its deadline passes.
            conn.draining = true;
            conn.events = POLLIN;
            ++i;
            continue;
        } else if (progress == Progress::Head) {
            const Clock::time_point write_by = clock_.monotonic_now() + connection_time_;
            const RequestHead head = scan_request_head(conn.received);
            if (head.status == HeadStatus::TooLarge) {
                write_all(conn, serialize(431, "", ""), write_by, clock_);
            } else if (auto outcome = on_head(conn, head, write_by)) {
                // The serving is over, so later connections are left untouched. Without an outcome
                // the connection is closed below and the wait goes on.
                return std::move(*outcome);
            }
        }
        // Answered or gone: the connection is closed; the rest shift down with their fds.
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
        // i stays put, because the next connection has moved into its place. With two listeners,
        // dropping connection 1 removes fds[3], and the former connection 2 takes both slots.
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(first + i));
    }

    // Only entries after the listeners were erased, so these indexes still hold. All listeners are
    // checked before any connection is accepted.
    for (std::size_t l = 0; l < first; ++l) {
        if ((fds[l].revents & (POLLERR | POLLNVAL)) != 0)
            return std::unexpected("the listening socket failed");
    }
    // Has to follow the connection loop: accept_from appends to, and may erase from, connections_
    // without touching fds. New connections are first polled in the next turn.
    for (std::size_t l = 0; l < first; ++l) {
        if ((fds[l].revents & POLLIN) == 0)
            continue;
        std::optional<std::string> failed;
        accept_from(listeners_[l], failed);
        if (failed)
            return std::unexpected(std::move(*failed));
    }
    return std::nullopt;
}

}  // namespace brindlecove::connectors::framework::loopback::io
