/*
 * Fills the command table with the shell's own commands, tying the name the page sends to a
 * function and to the source of each of its parameters. Small wrappers adapt the device and cloud
 * functions, while the local store functions are registered directly. None of the names starts
 * with "plugin:", so the channel treats them as application commands and not as service
 * operations.
 */
#include "page/command_rows.hpp"

#include <optional>
#include <string>

#include "runtime/cloud_config.hpp"
#include "runtime/device_identity.hpp"
#include "runtime/local_store_commands.hpp"

namespace brindlecove::page {

namespace shell_commands {

std::string device_platform_command() {
    return std::string(runtime::device_identity::kPlatformLabel);
}

std::string device_display_name_command() {
    return runtime::device_identity::device_display_name();
}

std::optional<std::string> cloud_api_url() {
    return runtime::cloud_config::cloud_api_url();
}

}  // namespace shell_commands

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    table.add(sync_command("device_platform_command",
                           &brindlecove::page::shell_commands::device_platform_command));
    table.add(sync_command("device_display_name_command",
                           &brindlecove::page::shell_commands::device_display_name_command));
    // The entries after the function follow the order of its parameters: first app, then the text
    // that the page sends under "namespace".
    table.add(sync_command("secure_local_store_clear",
                           &brindlecove::runtime::local_store_commands::clear, app,
                           arg<std::string>("namespace")));
    table.add(sync_command("secure_local_store_load",
                           &brindlecove::runtime::local_store_commands::load, app,
                           arg<std::string>("namespace")));
    table.add(sync_command("secure_local_store_save",
                           &brindlecove::runtime::local_store_commands::save, app,
                           arg<std::string>("namespace"), arg<std::string>("value")));
    table.add(sync_command("cloud_api_url", &brindlecove::page::shell_commands::cloud_api_url));
}

}  // namespace brindlecove::page
