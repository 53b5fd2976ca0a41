/*
 * Adds the shell's own rows to a command table, all of them synchronous. Three small functions
 * adapt the device and cloud modules to handlers that return owned strings, while the store rows
 * point straight at the store's functions and name the arguments they take.
 */
#include "lib/shell_commands.hpp"

#include <optional>
#include <string>

#include "cloud_config.hpp"
#include "device_identity.hpp"
#include "security/local_store_commands.hpp"

namespace brindlecove::lib {

namespace {

namespace store = security::local_store_commands;

std::string device_platform_command() {
    return std::string(device_identity::kPlatformLabel);
}

std::string device_display_name_command() {
    return device_identity::device_display_name();
}

std::optional<std::string> cloud_api_url() {
    return cloud_config::cloud_api_url();
}

}  // namespace

// A refused row shows up only in the table's problems(), so each name here must also be listed as
// sync in kCommandNames.
void add_shell_commands(CommandTable& table) {
    using namespace rows;
    table.add(sync_command("device_platform_command", &device_platform_command));
    table.add(sync_command("device_display_name_command", &device_display_name_command));
    table.add(sync_command("secure_local_store_clear", &store::clear, app,
                           arg<std::string>("namespace")));
    table.add(
        sync_command("secure_local_store_load", &store::load, app, arg<std::string>("namespace")));
    table.add(sync_command("secure_local_store_save", &store::save, app,
                           arg<std::string>("namespace"), arg<std::string>("value")));
    table.add(sync_command("cloud_api_url", &cloud_api_url));
}

}  // namespace brindlecove::lib
