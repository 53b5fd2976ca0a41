/*
 * Registers the web-login, device-key, recovery-key and authentication commands in the table it is
 * given. Each row pairs a command name with the C++ function behind it and describes what that
 * function is called with. Adding the rows runs none of the commands, as only function addresses
 * are passed.
 */
#include "security/command_rows.hpp"

#include <string>

#include "security/commands.hpp"
#include "security/device_key.hpp"
#include "web_login/web_login.hpp"

namespace brindlecove::security {

void add_command_rows(lib::CommandTable& table) {
    using namespace lib::rows;
    using web_login::WebLoginState;

    // The command name is a string apart from the function's symbol, so renaming the function
    // leaves the command's name as it was. The names given to state and arg are strings too, so
    // the compiler does not catch a misspelt one.
    table.add(sync_command("web_login_cancel_challenge", &web_login::web_login_cancel_challenge,
                           state<WebLoginState>("state"), arg<std::string>("challenge_id")));
    table.add(sync_command("web_login_status", &web_login::web_login_status,
                           state<WebLoginState>("state"), arg<std::string>("challenge_id")));
    table.add(sync_command("web_login_create_challenge", &web_login::web_login_create_challenge,
                           state<WebLoginState>("state")));

    table.add(
        sync_command("device_key_forget_command", &device_key::device_key_forget_command, app));
    table.add(sync_command("device_key_sign_command", &device_key::device_key_sign_command, app,
                           arg<std::string>("challenge_base64")));
    table.add(
        sync_command("device_key_public_command", &device_key::device_key_public_command, app));

    // on_failure ties a second function to this one command. It is given row by row, so a new row
    // has none unless it is added there.
    table.add(async_command("platform_self_check", &commands::platform_self_check,
                            on_failure(&commands::platform_self_check_failed)));
    // The hardened rows take no `app`, unlike the security_recovery rows below. The two families
    // call separate functions, so a change to one does not reach the other.
    table.add(async_command("security_hardened_recovery_delete_key",
                            &commands::security_hardened_recovery_delete_key));
    table.add(async_command("security_hardened_recovery_key_exists",
                            &commands::security_hardened_recovery_key_exists,
                            on_failure(&commands::key_exists_failed)));
    table.add(async_command("security_hardened_recovery_sign",
                            &commands::security_hardened_recovery_sign,
                            arg<std::string>("message_base64")));
    table.add(async_command("security_hardened_recovery_get_or_create_key",
                            &commands::security_hardened_recovery_get_or_create_key));
    table.add(async_command("security_recovery_delete_key", &commands::security_recovery_delete_key,
                            app));
    // The one synchronous row among the recovery commands; unlike its hardened counterpart, it has
    // no on_failure function.
    table.add(
        sync_command("security_recovery_key_exists", &commands::security_recovery_key_exists, app));
    table.add(async_command("security_recovery_sign", &commands::security_recovery_sign, app,
                            arg<std::string>("message_base64")));
    table.add(async_command("security_recovery_get_or_create_key",
                            &commands::security_recovery_get_or_create_key, app));
    table.add(async_command(
        "security_request_authentication", &commands::security_request_authentication,
        on_failure(&commands::request_authentication_failed), arg<std::string>("reason")));
    table.add(async_command("security_check_auth_available",
                            &commands::security_check_auth_available,
                            on_failure(&commands::check_auth_available_failed)));
}

}  // namespace brindlecove::security
