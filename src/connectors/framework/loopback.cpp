/*
 * Receives the browser's redirect at the end of an OAuth sign-in on a loopback port and turns it
 * into an outcome. bind_loopback claims the port and loads the TLS files up front, so a
 * configuration error appears before the wait begins. The server it returns owns the sockets and
 * the TLS context. open_one_time_address needs a server still held, so it comes before
 * await_callback, which takes the server over and serves connections until a verdict, a misused
 * one-time address, a server error or the deadline ends the wait.
 */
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

#include "connectors/framework/loopback_io.hpp"
#include "connectors/framework/loopback_request.hpp"
#include "runtime/logging/log.hpp"
#include "support/c_handle.hpp"
#include "support/owned_entry.hpp"
#include "support/read_file.hpp"

namespace brindlecove::connectors::framework::loopback {

namespace {

using io::Fd;
using io::SslCtxPtr;
using io::system_text;

constexpr std::string_view kTarget = "brindlecove_desktop_lib::connector_core::loopback";
// Goes to the log only; the caller gets the kTimedOut text with ErrorKind::Cancelled.
constexpr std::string_view kTimeoutWarning =
    "timed out waiting for the browser to redirect back to the local callback (no request "
    "arrived within the deadline), if this keeps happening, check that this build's redirect "
    "URI is registered/whitelisted with the provider before assuming the user just walked away";

using BioPtr = support::CHandle<BIO, BIO_free_all>;
using X509Ptr = support::CHandle<X509, X509_free>;
using PkeyPtr = support::CHandle<EVP_PKEY, EVP_PKEY_free>;

// The first queued OpenSSL error as text (the queue is emptied).
std::string openssl_text(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    // Zero means that OpenSSL queued nothing, so the caller's own words are all there is to
    // report.
    if (code == 0)
        return std::string(fallback);
    char text[256];
    // Cuts a long text to the buffer and still ends it with a null, so the conversion to a string
    // stays within bounds.
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

Error failure(ErrorKind kind, std::string message) {
    return Error{kind, std::move(message)};
}

// A TLS context serving the PEM chain `cert_pem` (leaf first) with the PEM key `key_pem`.
std::expected<SslCtxPtr, std::string> tls_context(const std::string& cert_pem,
                                                  const std::string& key_pem) {
    // The error queue belongs to the thread and may hold leftovers of earlier calls; emptied here,
    // openssl_text reports a failure of this function.
    ERR_clear_error();
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx)
        return std::unexpected(openssl_text("cannot create a TLS context"));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // Concerns TLS 1.2, since TLS 1.3 has no renegotiation.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);

    // The BIO reads the caller's string in place without copying it, so the string must outlive
    // the BIO.
    BioPtr certs(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
    if (!certs)
        return std::unexpected(openssl_text("cannot read the certificate"));
    // Reading moves the BIO past the leaf, so the loop below starts at the next certificate.
    X509Ptr leaf(PEM_read_bio_X509_AUX(certs.get(), nullptr, nullptr, nullptr));
    if (!leaf)
        return std::unexpected(openssl_text("no certificate in the certificate file"));
    // The context takes its own reference, and `leaf` still releases the one it holds.
    if (SSL_CTX_use_certificate(ctx.get(), leaf.get()) != 1)
        return std::unexpected(openssl_text("the certificate cannot be used"));
    while (X509* extra = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr)) {
        // On success the context owns `extra`; only on failure is it still ours to free. A file
        // with a leaf and two intermediates runs this loop twice, and the third read returns null.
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
    // The check compares the key with the certificate already in the context, so the leaf must be
    // loaded before this step.
    if (SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1)
        return std::unexpected(openssl_text("the private key does not match the certificate"));
    return ctx;
}

std::string page_bytes(Page page) {
    switch (page) {
        case Page::Completed: {
            auto r = html_response(std::string(kCompletedPage));
            return io::serialize(r.status, r.content_type, r.body);
        }
        case Page::NotCompleted: {
            auto r = html_response(std::string(kNotCompletedPage));
            return io::serialize(r.status, r.content_type, r.body);
        }
        // Leaves the switch for the bare 404 below, which has neither content type nor body.
        case Page::NotFound:
            break;
    }
    return io::serialize(404, "", "");
}

}  // namespace

// Held through a unique_ptr: moving a LoopbackServer leaves this object at its address, and a
// moved-from server has none, which the methods below test for.
struct LoopbackServer::Impl {
    // 127.0.0.1 first, then ::1 when the machine has it: `localhost` in the redirect address may
    // resolve to either, and a port left free on one would let another local user answer.
    std::vector<Fd> listeners;
    SslCtxPtr tls;  // with https only
    // The port really bound, which differs from the configured one when that is 0.
    std::uint16_t port = 0;
    Words words;
};

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The special members are defaulted here, after Impl is complete, because unique_ptr needs the
// complete type to delete it.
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
    // Status and content type keep the defaults of HtmlResponse.
    return HtmlResponse{.body = std::move(body)};
}

std::expected<LoopbackServer, Error> bind_loopback(const settings::RedirectSettings& settings,
                                                   const Words& words) {
    auto impl = std::make_unique<LoopbackServer::Impl>();
    impl->words = words;
    // Shared by both address families. The prefix forms the name of the variable to set: "ABC"
    // gives ABC_OAUTH_REDIRECT_PORT.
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
        // Drops the IPv4 listener of a pick whose port was taken on ::1, so that listeners of two
        // different ports never end up side by side.
        impl->listeners.clear();
        auto ipv4 = io::listen_on_loopback(AF_INET, settings.redirect_port);
        if (!ipv4)
            return bind_failure(ipv4.error());
        impl->port = ipv4->second;
        impl->listeners.push_back(std::move(ipv4->first));
        // Asks for the port IPv4 got, not the configured one: with 0 configured and 50123 picked,
        // ::1 must be bound on 50123 as well.
        auto ipv6 = io::listen_on_loopback(AF_INET6, impl->port);
        if (ipv6) {
            impl->listeners.push_back(std::move(ipv6->first));
            break;
        }
        // No IPv6 on this machine, or no ::1 on its loopback interface: 127.0.0.1 alone.
        if (ipv6.error() == EAFNOSUPPORT || ipv6.error() == EADDRNOTAVAIL)
            break;
        // Another pick helps only when the system chose the port and ::1 had it in use. A
        // configured port would come out the same again, so it fails at once, as does the eighth
        // pick.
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
        // Read without the ownership rule applied to the key below: a certificate is no secret, as
        // the server sends it to each client in the handshake.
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
            // A refusal by the rule explains itself in its message; otherwise the system's error
            // text is enough, since the path is already in the sentence.
            const support::owned_entry::Refusal& refusal = key.error();
            return std::unexpected(failure(
                ErrorKind::ConfigMissing,
                fmt::format("failed to read {}_OAUTH_TLS_KEY_PATH ({}): {}", words.prefix,
                            files.key_path,
                            refusal.by_rule() ? refusal.message() : refusal.error.message())));
        }
        auto ctx = tls_context(*cert, *key);
        // Wipes the PEM text once the context holds the parsed key. It comes before the check of
        // `ctx`, so the text is wiped on failure too.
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

std::expected<OneTimeAddress, Error> LoopbackServer::open_one_time_address(
    std::string target, const OneTimeOptions& options) const {
    // True for a server that was moved from, for instance one already handed to await_callback.
    if (!impl_)
        return std::unexpected(
            failure(ErrorKind::Other, "local OAuth callback server error: not bound"));
    // The TLS context is only lent and stays owned by the server; the pointer is null for plain
    // http.
    return io::open_one_time(std::move(target), impl_->tls.get(), impl_->words, options);
}

Outcome await_callback(LoopbackServer server, std::string_view expected_state,
                       const WaitOptions& options) {
    // The server's port closes when `server` goes out of scope, on every return.
    if (!server.impl_)
        return std::unexpected(
            failure(ErrorKind::Other, "local OAuth callback server error: not bound"));
    LoopbackServer::Impl& impl = *server.impl_;
    const support::Clock& clock = options.clock ? *options.clock : support::system_clock();
    // Counted on the monotonic clock, so a change of the system time neither shortens nor extends
    // the wait.
    const io::Clock::time_point deadline = clock.monotonic_now() + options.wait;
    // Writing to a connection the browser has closed can raise SIGPIPE, whose default action ends
    // the process. Declared before `serving`, the block is still in force while that is destroyed.
    const io::SigpipeBlock no_sigpipe;

    io::Serving serving(impl.listeners, impl.tls.get(), impl.words, clock, options.connection_time,
                        options.peer_owner, "the local OAuth callback server");
    // Called with a request's head; an empty answer keeps the server waiting, an outcome ends the
    // wait. The captured references are to this function's parameters and locals, so the handler
    // must not outlive the call.
    serving.on_head = [&](io::Connection& conn, const RequestHead& head,
                          io::Clock::time_point write_by) -> std::optional<Outcome> {
        // A head that is not complete is never judged: it gets the "not completed" page and no
        // outcome, so a broken request cannot end the sign-in.
        Verdict verdict = head.status == HeadStatus::Complete
                              ? judge_callback(head.target, impl.port, expected_state, impl.words)
                              : Verdict{.page = Page::NotCompleted, .outcome = std::nullopt};
        // The page is written before the outcome is returned, because returning ends the wait and
        // closes the port.
        io::write_all(conn, page_bytes(verdict.page), write_by, clock);
        return std::move(verdict.outcome);
    };

    for (;;) {
        // Checked ahead of the deadline on every pass, so when both apply the caller learns of the
        // misuse and not of a timeout.
        if (options.one_time && options.one_time->state() == OneTimeAddress::State::Misused) {
            runtime::logging::warn(kTarget,
                                   "the sign-in was stopped: its one-time address was misused",
                                   {{"connector", impl.words.connector}});
            return std::unexpected(failure(ErrorKind::Other, std::string(kOneTimeMisused)));
        }
        const io::Clock::time_point now = clock.monotonic_now();
        if (now >= deadline) {
            runtime::logging::warn(kTarget, kTimeoutWarning, {{"connector", impl.words.connector}});
            return std::unexpected(failure(ErrorKind::Cancelled, std::string(kTimedOut)));
        }
        // Each turn may use only the time that is left: with a wait of 300 seconds and 120 gone,
        // it gets 180.
        auto ended = serving.turn(deadline - now);
        if (!ended)
            continue;
        // Two layers are told apart here: no value at all means that nothing has ended yet, while
        // an error inside is a failure of the server itself.
        if (!*ended) {
            std::string message =
                fmt::format("local OAuth callback server error: {}", ended->error());
            runtime::logging::warn(kTarget, message, {{"connector", impl.words.connector}});
            return std::unexpected(failure(ErrorKind::Other, std::move(message)));
        }
        // The first star opens the optional and the second the server's result. What remains is
        // the handler's outcome, which can itself be an error and is passed on unchanged.
        return std::move(**ended);
    }
}

}  // namespace brindlecove::connectors::framework::loopback
