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
//
// Every local user can read the browser's command line and reach every loopback port. So every
// connection's peer is looked up as it is accepted, and one that is not the user's own (or
// whose user cannot be told) is answered 403 unread; the wait goes on for the user's browser.
// And the browser is never handed the authorization address itself, only a one-time address of
// ours that answers it once, with a redirect, to the user's own browser:
//
//   auto once = server->open_one_time_address(authorize_url);   // http(s)://127.0.0.1:<p>/<t>
//   ... open once->address() in the browser ...
//   auto code = loopback::await_callback(std::move(*server), state, {.one_time = &*once});

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "connectors/framework/loopback_types.hpp"
#include "connectors/framework/settings.hpp"
#include "support/clock.hpp"
#include "support/socket_owner.hpp"

namespace brindlecove::connectors::framework::loopback {

// Connections waiting for their request head at one time; a new one beyond it pushes out the
// oldest, so the browser's latest connection is always served.
inline constexpr std::size_t kMaxPendingConnections = 16;

// The user who owns the other end of an accepted connection, or why that cannot be told.
using PeerOwner = std::function<std::expected<uid_t, std::string>(int connected_fd)>;

class OneTimeAddress;

struct WaitOptions {
    const support::Clock* clock = nullptr;  // the steady clock the deadlines are kept on
    std::chrono::milliseconds wait = std::chrono::seconds(180);
    // How long one connection may take for its TLS handshake and request head.
    std::chrono::milliseconds connection_time = std::chrono::seconds(5);
    // How a connection's user is told; a connection is served only when it is this process's
    // effective user.
    PeerOwner peer_owner = support::socket_owner::peer_owner;
    // The one-time address the browser was given: the wait ends when someone else used it.
    const OneTimeAddress* one_time = nullptr;
};

// A one-time address of ours, `http(s)://127.0.0.1:<port>/<random token>`, that answers the
// user's own browser a redirect to the address it stands for, once. Asked by another user, or a
// second time, it answers 403 and counts as misused. It is served on a thread of its own from
// the moment it is opened until it is destroyed, so the browser may ask for it at any time.
class OneTimeAddress {
  public:
    enum class State { Waiting, Followed, Misused };
    struct Impl;

    explicit OneTimeAddress(std::unique_ptr<Impl> impl);
    OneTimeAddress(OneTimeAddress&&) noexcept;
    OneTimeAddress& operator=(OneTimeAddress&&) noexcept;
    ~OneTimeAddress();  // stops serving and closes the port

    // The address to hand the browser; it holds nothing of the address it stands for.
    const std::string& address() const;
    State state() const;

  private:
    std::unique_ptr<Impl> impl_;
};

struct OneTimeOptions {
    const support::Clock* clock = nullptr;
    std::chrono::milliseconds connection_time = std::chrono::seconds(5);
    PeerOwner peer_owner = support::socket_owner::peer_owner;
};

// A plain-http one-time address standing for `target` on 127.0.0.1 at a port the system picks.
// Other when the port cannot be bound, the token not made, or `target` holds a control
// character.
std::expected<OneTimeAddress, Error> open_one_time_address(std::string target, const Words& words,
                                                           const OneTimeOptions& options = {});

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

    // A one-time address standing for `target`, served with this server's scheme (and
    // certificate) on 127.0.0.1 at a port of its own. Failures as open_one_time_address.
    std::expected<OneTimeAddress, Error> open_one_time_address(
        std::string target, const OneTimeOptions& options = {}) const;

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
// sent `error`; Other for a missing code or state, another state, a failure of the server, or
// someone else's use of the wait's one-time address (kOneTimeMisused). A connection from
// another user never ends the wait.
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
