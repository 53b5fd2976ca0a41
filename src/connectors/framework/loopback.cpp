#include "connectors/framework/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "connectors/framework/loopback_request.hpp"
#include "runtime/logging/log.hpp"
#include "support/c_handle.hpp"
#include "support/owned_entry.hpp"
#include "support/read_file.hpp"

namespace brindlecove::connectors::framework::loopback {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::connector_core::loopback";
constexpr std::string_view kTimeoutWarning =
    "timed out waiting for the browser to redirect back to the local callback (no request "
    "arrived within the deadline), if this keeps happening, check that this build's redirect "
    "URI is registered/whitelisted with the provider before assuming the user just walked away";

// The longest single poll, so that a test clock moved by another thread is seen soon.
constexpr std::chrono::milliseconds kPollSlice(100);

using SslCtxPtr = support::CHandle<SSL_CTX, SSL_CTX_free>;
using SslPtr = support::CHandle<SSL, SSL_free>;
using BioPtr = support::CHandle<BIO, BIO_free_all>;
using X509Ptr = support::CHandle<X509, X509_free>;
using PkeyPtr = support::CHandle<EVP_PKEY, EVP_PKEY_free>;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

std::string system_text(int err) {
    return std::strerror(err);
}

// The first queued OpenSSL error as text (the queue is emptied).
std::string openssl_text(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return std::string(fallback);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

Error failure(ErrorKind kind, std::string message) {
    return Error{kind, std::move(message)};
}

// A TLS context serving the PEM chain `cert_pem` (leaf first) with the PEM key `key_pem`.
std::expected<SslCtxPtr, std::string> tls_context(const std::string& cert_pem,
                                                  const std::string& key_pem) {
    ERR_clear_error();
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx)
        return std::unexpected(openssl_text("cannot create a TLS context"));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);

    BioPtr certs(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
    if (!certs)
        return std::unexpected(openssl_text("cannot read the certificate"));
    X509Ptr leaf(PEM_read_bio_X509_AUX(certs.get(), nullptr, nullptr, nullptr));
    if (!leaf)
        return std::unexpected(openssl_text("no certificate in the certificate file"));
    if (SSL_CTX_use_certificate(ctx.get(), leaf.get()) != 1)
        return std::unexpected(openssl_text("the certificate cannot be used"));
    while (X509* extra = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr)) {
        if (SSL_CTX_add0_chain_cert(ctx.get(), extra) != 1) {
            X509_free(extra);
            return std::unexpected(openssl_text("the certificate chain cannot be used"));
        }
    }
    ERR_clear_error();  // the end of the chain reads as "no start line"

    BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    if (!key_bio)
        return std::unexpected(openssl_text("cannot read the private key"));
    PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        return std::unexpected(openssl_text("no private key in the key file"));
    if (SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1)
        return std::unexpected(openssl_text("the private key does not match the certificate"));
    return ctx;
}

// SIGPIPE blocked on this thread while it writes to sockets (OpenSSL writes with write(), which
// raises it for a peer that has gone); a SIGPIPE raised meanwhile is taken off before the mask
// is restored.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~SigpipeBlock() {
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
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t old_{};
    bool was_pending_ = false;
};

using Clock = std::chrono::steady_clock;

struct Connection {
    Fd fd;
    SslPtr ssl;  // with TLS only
    Clock::time_point deadline;
    bool handshaken = false;
    short events = POLLIN;
    std::string received;
};

enum class Progress { Pending, Closed, Head };

// After a TLS call on `conn` that answered `result` without finishing: whether it only waits
// for the socket, which `conn.events` then names.
bool tls_would_block(Connection& conn, int result) {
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

// Moves one connection on as far as it can without blocking.
Progress advance(Connection& conn) {
    if (conn.ssl && !conn.handshaken) {
        ERR_clear_error();
        const int r = SSL_accept(conn.ssl.get());
        if (r != 1)
            return tls_would_block(conn, r) ? Progress::Pending : Progress::Closed;
        conn.handshaken = true;
    }
    char buffer[4096];
    for (;;) {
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

// Writes `bytes` whole before `deadline`, or gives up; the browser may have gone.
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
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(left, kPollSlice));
        if (::poll(&pfd, 1, static_cast<int>(ms.count())) < 0 && errno != EINTR)
            return;
    }
    if (conn.ssl) {
        ERR_clear_error();
        SSL_shutdown(conn.ssl.get());
        ERR_clear_error();
    }
}

std::string serialize(int status, std::string_view content_type, std::string_view body) {
    std::string_view reason = "OK";
    if (status == 404)
        reason = "Not Found";
    else if (status == 431)
        reason = "Request Header Fields Too Large";
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
    if (!content_type.empty())
        out += fmt::format("Content-Type: {}\r\n", content_type);
    out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
    out += body;
    return out;
}

std::string page_bytes(Page page) {
    switch (page) {
        case Page::Completed: {
            auto r = html_response(std::string(kCompletedPage));
            return serialize(r.status, r.content_type, r.body);
        }
        case Page::NotCompleted: {
            auto r = html_response(std::string(kNotCompletedPage));
            return serialize(r.status, r.content_type, r.body);
        }
        case Page::NotFound:
            break;
    }
    return serialize(404, "", "");
}

// A non-blocking socket listening on the loopback address of `family` (127.0.0.1 or ::1) at
// `port`, with the port it got; the system's error number otherwise.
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
    if (::bind(fd.get(), address, length) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
        return std::unexpected(errno);
    if (::getsockname(fd.get(), address, &length) != 0)
        return std::unexpected(errno);
    const std::uint16_t bound = family == AF_INET6 ? ntohs(v6.sin6_port) : ntohs(v4.sin_port);
    return std::pair<Fd, std::uint16_t>(std::move(fd), bound);
}

}  // namespace

struct LoopbackServer::Impl {
    // 127.0.0.1 first, then ::1 when the machine has it: `localhost` in the redirect address may
    // resolve to either, and a port left free on one would let another local user answer.
    std::vector<Fd> listeners;
    SslCtxPtr tls;  // with https only
    std::uint16_t port = 0;
    Words words;
};

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackServer::LoopbackServer(LoopbackServer&&) noexcept = default;
LoopbackServer& LoopbackServer::operator=(LoopbackServer&&) noexcept = default;
LoopbackServer::~LoopbackServer() = default;

std::uint16_t LoopbackServer::redirect_port() const {
    return impl_ ? impl_->port : 0;
}

bool LoopbackServer::https() const {
    return impl_ && impl_->tls;
}

HtmlResponse html_response(std::string body) {
    return HtmlResponse{.body = std::move(body)};
}

std::expected<LoopbackServer, Error> bind_loopback(const settings::RedirectSettings& settings,
                                                   const Words& words) {
    auto impl = std::make_unique<LoopbackServer::Impl>();
    impl->words = words;
    const auto bind_failure = [&](int err) {
        return std::unexpected(failure(
            ErrorKind::Other,
            fmt::format("failed to bind the local OAuth callback port {} (it may already be in "
                        "use by another process; set {}_OAUTH_REDIRECT_PORT to a different port "
                        "and {}): {}",
                        settings.redirect_port, words.prefix, words.register_hint,
                        system_text(err))));
    };
    // With port 0 the system picks the IPv4 port, which may already be taken on ::1: a few
    // picks are tried before giving up.
    constexpr int kPicks = 8;
    for (int pick = 1;; ++pick) {
        impl->listeners.clear();
        auto ipv4 = listen_on_loopback(AF_INET, settings.redirect_port);
        if (!ipv4)
            return bind_failure(ipv4.error());
        impl->port = ipv4->second;
        impl->listeners.push_back(std::move(ipv4->first));
        auto ipv6 = listen_on_loopback(AF_INET6, impl->port);
        if (ipv6) {
            impl->listeners.push_back(std::move(ipv6->first));
            break;
        }
        // No IPv6 on this machine, or no ::1 on its loopback interface: 127.0.0.1 alone.
        if (ipv6.error() == EAFNOSUPPORT || ipv6.error() == EADDRNOTAVAIL)
            break;
        if (settings.redirect_port != 0 || ipv6.error() != EADDRINUSE || pick == kPicks)
            return bind_failure(ipv6.error());
    }

    if (settings.https) {
        if (!settings.tls_files) {
            return std::unexpected(failure(
                ErrorKind::ConfigMissing,
                fmt::format("{0}_OAUTH_REDIRECT_URI uses https, but no TLS certificate/key is "
                            "configured ({0}_OAUTH_TLS_CERT_PATH / {0}_OAUTH_TLS_KEY_PATH).",
                            words.prefix)));
        }
        const auto& files = *settings.tls_files;
        auto cert = support::read_file(files.cert_path);
        if (!cert) {
            return std::unexpected(
                failure(ErrorKind::ConfigMissing,
                        fmt::format("failed to read {}_OAUTH_TLS_CERT_PATH ({}): {}", words.prefix,
                                    files.cert_path, cert.error().message())));
        }
        // The private key is judged as every file of ours: the user's alone, nobody else able to
        // change it or the folders above it.
        auto key = support::owned_entry::read_owned_file(files.key_path);
        if (!key) {
            const support::owned_entry::Refusal& refusal = key.error();
            return std::unexpected(
                failure(ErrorKind::ConfigMissing,
                        fmt::format("failed to read {}_OAUTH_TLS_KEY_PATH ({}): {}", words.prefix,
                                    files.key_path,
                                    refusal.found == support::owned_entry::Found::system_error
                                        ? refusal.error.message()
                                        : refusal.message())));
        }
        auto ctx = tls_context(*cert, *key);
        OPENSSL_cleanse(key->data(), key->size());
        if (!ctx) {
            return std::unexpected(failure(
                ErrorKind::Other,
                fmt::format("failed to start local OAuth callback server: {}", ctx.error())));
        }
        impl->tls = std::move(*ctx);
    }
    return LoopbackServer(std::move(impl));
}

namespace {

// Takes every connection waiting on `listener`; the text of a failure that ends the wait.
std::optional<std::string> accept_all(const LoopbackServer::Impl& impl, const Fd& listener,
                                      std::vector<Connection>& connections,
                                      const support::Clock& clock, const WaitOptions& options) {
    for (;;) {
        Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.get() < 0) {
            const int err = errno;
            // Nothing more to take, or a connection that went away before it was taken.
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED ||
                err == EPROTO || err == ENETDOWN || err == ENOPROTOOPT || err == EHOSTDOWN ||
                err == ENONET || err == EHOSTUNREACH || err == EOPNOTSUPP || err == ENETUNREACH ||
                err == EPERM)
                return std::nullopt;
            return system_text(err);
        }
        if (connections.size() == kMaxPendingConnections)
            connections.erase(connections.begin());
        Connection conn;
        conn.deadline = clock.monotonic_now() + options.connection_time;
        if (impl.tls) {
            conn.ssl.reset(SSL_new(impl.tls.get()));
            if (!conn.ssl || SSL_set_fd(conn.ssl.get(), fd.get()) != 1) {
                ERR_clear_error();
                continue;  // this connection only; the wait goes on
            }
        }
        conn.fd = std::move(fd);
        connections.push_back(std::move(conn));
    }
}

}  // namespace

Outcome await_callback(LoopbackServer server, std::string_view expected_state,
                       const WaitOptions& options) {
    // The server's port closes when `server` goes out of scope, on every return.
    if (!server.impl_)
        return std::unexpected(
            failure(ErrorKind::Other, "local OAuth callback server error: not bound"));
    LoopbackServer::Impl& impl = *server.impl_;
    const support::Clock& clock = options.clock ? *options.clock : support::system_clock();
    const Clock::time_point deadline = clock.monotonic_now() + options.wait;
    const SigpipeBlock no_sigpipe;
    std::vector<Connection> connections;

    const auto server_error = [&](std::string text) -> Outcome {
        std::string message = fmt::format("local OAuth callback server error: {}", text);
        runtime::logging::warn(kTarget, message, {{"connector", impl.words.connector}});
        return std::unexpected(failure(ErrorKind::Other, std::move(message)));
    };

    for (;;) {
        const Clock::time_point now = clock.monotonic_now();
        if (now >= deadline) {
            runtime::logging::warn(kTarget, kTimeoutWarning, {{"connector", impl.words.connector}});
            return std::unexpected(failure(ErrorKind::Cancelled, std::string(kTimedOut)));
        }
        std::erase_if(connections, [now](const Connection& c) { return c.deadline <= now; });

        Clock::duration timeout = std::min<Clock::duration>(deadline - now, kPollSlice);
        std::vector<pollfd> fds;
        for (const Fd& listener : impl.listeners)
            fds.push_back({listener.get(), POLLIN, 0});
        const std::size_t first = impl.listeners.size();  // the connections' fds follow
        for (const auto& c : connections) {
            fds.push_back({c.fd.get(), c.events, 0});
            timeout = std::min<Clock::duration>(timeout, c.deadline - now);
        }
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout);
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(ms.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return server_error(system_text(errno));
        }
        if (ready == 0)
            continue;

        // Requests first, in the order their connections came; then new connections.
        for (std::size_t i = 0; i < connections.size();) {
            Connection& conn = connections[i];
            const short revents = fds[first + i].revents;
            if (revents == 0) {
                ++i;
                continue;
            }
            const Progress progress = advance(conn);
            if (progress == Progress::Pending) {
                ++i;
                continue;
            }
            if (progress == Progress::Head) {
                const RequestHead head = scan_request_head(conn.received);
                const Clock::time_point write_by = clock.monotonic_now() + options.connection_time;
                if (head.status == HeadStatus::TooLarge) {
                    write_all(conn, serialize(431, "", ""), write_by, clock);
                } else {
                    Verdict verdict =
                        head.status == HeadStatus::Complete
                            ? judge_callback(head.target, impl.port, expected_state, impl.words)
                            : Verdict{.page = Page::NotCompleted, .outcome = std::nullopt};
                    write_all(conn, page_bytes(verdict.page), write_by, clock);
                    if (verdict.outcome)
                        return std::move(*verdict.outcome);
                }
            }
            // Answered or gone: the connection is closed; the rest shift down with their fds.
            connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(first + i));
        }

        for (std::size_t l = 0; l < first; ++l) {
            if ((fds[l].revents & (POLLERR | POLLNVAL)) != 0)
                return server_error("the listening socket failed");
        }
        for (std::size_t l = 0; l < first; ++l) {
            if ((fds[l].revents & POLLIN) == 0)
                continue;
            if (auto failed = accept_all(impl, impl.listeners[l], connections, clock, options))
                return server_error(std::move(*failed));
        }
    }
}

}  // namespace brindlecove::connectors::framework::loopback
