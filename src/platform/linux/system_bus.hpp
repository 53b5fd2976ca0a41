#pragma once

// Connections to the system bus for the layers that use it (wake events, local
// authentication). Each is a connection of the caller's own, never GLib's shared one: GLib ends
// the whole process with SIGTERM when its shared system-bus connection closes, and the system
// bus going away (stopped, restarted) must only end what its connections serve.

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace brindlecove::platform::linux_layer {

struct BusConnectionUnref {
    void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
};
using BusConnection = std::unique_ptr<GDBusConnection, BusConnectionUnref>;

// A new connection to the message bus at `address`, or to the system bus (as
// DBUS_SYSTEM_BUS_ADDRESS or the standard socket gives it) when none is given. Its signals are
// delivered in the calling thread's default main context; closing leaves the process alone.
// Blocks for the connection's handshake. The error is GLib's text.
std::expected<BusConnection, std::string> connect_system_bus(
    const std::optional<std::string>& address);

}  // namespace brindlecove::platform::linux_layer
