#include "platform/linux/system_bus.hpp"

namespace brindlecove::platform::linux_layer {

std::expected<BusConnection, std::string> connect_system_bus(
    const std::optional<std::string>& address) {
    GError* error = nullptr;
    gchar* found = nullptr;
    if (!address) {
        found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (found == nullptr) {
            std::string message = error != nullptr ? error->message : "no system bus address";
            g_clear_error(&error);
            return std::unexpected(std::move(message));
        }
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address ? address->c_str() : found,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(found);
    if (connection == nullptr) {
        std::string message = error != nullptr ? error->message : "no connection to the bus";
        g_clear_error(&error);
        return std::unexpected(std::move(message));
    }
    // A private connection already has it off; said here so that no change of how the
    // connection is made can turn a closed bus into the end of the program.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return BusConnection(connection);
}

}  // namespace brindlecove::platform::linux_layer
