#pragma once

// The local OAuth callback server: a short-lived HTTP or HTTPS server on the loopback addresses
// (127.0.0.1, and ::1 where the machine has it) that a browser sign-in binds before the browser
// is sent away, and that waits for the one request carrying the authorization result.
//
//   auto server = loopback::bind_loopback(settings, kWords);   // before the browser opens
//   ... open the browser; on failure just drop `server` (the port is released) ...
//   auto code = loopback::await_callback(std::move(*server), state);
//
// Requests are served one at a time on the waiting thread, whatever their method. Every
// connection gets a few seconds for its TLS handshake and request head, which may be at most
// 16 KiB; no body is read. So a connection that sends nothing, or a huge head, never holds up
// the real callback. Only a request that carries the expected `state` can end the sign-in
// with the provider's `error` or a `code`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "connectors/framework/loopback_types.hpp"
#include "connectors/framework/settings.hpp"
#include "support/clock.hpp"

namespace brindlecove::connectors::framework::loopback {

// Connections waiting for their request head at one time; a new one beyond it pushes out the
// oldest, so the browser's latest connection is always served.
inline constexpr std::size_t kMaxPendingConnections = 16;

struct WaitOptions {
    const support::Clock* clock = nullptr;  // the steady clock the deadlines are kept on
    std::chrono::milliseconds wait = std::chrono::seconds(180);
    // How long one connection may take for its TLS handshake and request head.
    std::chrono::milliseconds connection_time = std::chrono::seconds(5);
};

// A bound, listening callback server. Destroying it (or a finished wait) closes the port.
class LoopbackServer {
  public:
    struct Impl;

    explicit LoopbackServer(std::unique_ptr<Impl> impl);
    LoopbackServer(LoopbackServer&&) noexcept;
    LoopbackServer& operator=(LoopbackServer&&) noexcept;
    ~LoopbackServer();

    // The bound port (the configured one; the system's choice when 0 was configured).
    std::uint16_t redirect_port() const;
    bool https() const;

  private:
    friend Outcome await_callback(LoopbackServer server, std::string_view expected_state,
                                  const WaitOptions& options);
    std::unique_ptr<Impl> impl_;
};

// Binds 127.0.0.1 and, where the machine has IPv6, ::1 at the settings' port (a port taken on
// either fails the bind; for port 0 both get the one port the system picks) and, for https, loads
// the PEM certificate chain and private key the settings name (read now). Failures, in this order:
// the bind (Other), no TLS files (ConfigMissing), an unreadable certificate or key (ConfigMissing),
// an unusable certificate or key (Other, "failed to start local OAuth callback server: …").
std::expected<LoopbackServer, Error> bind_loopback(const settings::RedirectSettings& settings,
                                                   const Words& words);

// Waits for the callback with `expected_state` (the state put in the authorization address)
// and answers its code, or: Cancelled after the wait without a callback, or when the provider
// sent `error`; Other for a missing code or state, another state, or a failure of the server.
// The port is closed when the call returns.
Outcome await_callback(LoopbackServer server, std::string_view expected_state,
                       const WaitOptions& options = {});

struct HtmlResponse {
    int status = 200;
    std::string_view content_type = "text/html; charset=utf-8";
    std::string body;
};

// A page for the browser tab: status 200, Content-Type text/html; charset=utf-8.
HtmlResponse html_response(std::string body);

}  // namespace brindlecove::connectors::framework::loopback
