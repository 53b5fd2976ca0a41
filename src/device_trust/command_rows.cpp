#include "device_trust/command_rows.hpp"

#include <string>

#include "device_trust/commands.hpp"
#include "device_trust/device_key.hpp"
#include "device_trust/key_error.hpp"
#include "device_trust/pairing.hpp"

namespace brindlecove::device_trust {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    using device_trust::pairing::WebLoginState;

    // The login rows all ask for WebLoginState, and those that act on an existing challenge also
    // take its challenge_id.
    table.add(sync_command("web_login_cancel_challenge",
                           &brindlecove::device_trust::pairing::web_login_cancel_challenge,
                           state<WebLoginState>("state"), arg<std::string>("challenge_id")));
    table.add(sync_command("web_login_status",
                           &brindlecove::device_trust::pairing::web_login_status,
                           state<WebLoginState>("state"), arg<std::string>("challenge_id")));
    table.add(sync_command("web_login_create_challenge",
                           &brindlecove::device_trust::pairing::web_login_create_challenge,
                           state<WebLoginState>("state")));

    table.add(sync_command("device_key_forget_command",
                           &brindlecove::device_trust::device_key::device_key_forget_command, app));
    table.add(sync_command("device_key_sign_command",
                           &brindlecove::device_trust::device_key::device_key_sign_command, app,
                           arg<std::string>("challenge_base64")));
    table.add(sync_command("device_key_public_command",
                           &brindlecove::device_trust::device_key::device_key_public_command, app));

    // The handler returns a plain record with no error side, so a failed job is answered with a
    // record of the same type.
    table.add(async_command(
        "platform_self_check", &brindlecove::device_trust::commands::platform_self_check,
        on_failure(&brindlecove::device_trust::commands::platform_self_check_failed)));
    table.add(
        async_command("security_hardened_recovery_delete_key",
                      &brindlecove::device_trust::commands::security_hardened_recovery_delete_key,
                      on_failure(&brindlecove::device_trust::task_failed)));
    table.add(
        async_command("security_hardened_recovery_key_exists",
                      &brindlecove::device_trust::commands::security_hardened_recovery_key_exists,
                      on_failure(&brindlecove::device_trust::commands::key_exists_failed)));
    // The handler decodes message_base64 itself, so malformed text comes back as its KeyError.
    table.add(async_command("security_hardened_recovery_sign",
                            &brindlecove::device_trust::commands::security_hardened_recovery_sign,
                            on_failure(&brindlecove::device_trust::task_failed),
                            arg<std::string>("message_base64")));
    table.add(async_command(
        "security_hardened_recovery_get_or_create_key",
        &brindlecove::device_trust::commands::security_hardened_recovery_get_or_create_key,
        on_failure(&brindlecove::device_trust::task_failed)));
    // The security_recovery rows pass app because their handlers work in the data directory,
    // unlike the hardened rows, which take no context.
    table.add(async_command("security_recovery_delete_key",
                            &brindlecove::device_trust::commands::security_recovery_delete_key,
                            on_failure(&brindlecove::device_trust::task_failed), app));
    // Sync, unlike its hardened counterpart, so it has no on_failure.
    table.add(sync_command("security_recovery_key_exists",
                           &brindlecove::device_trust::commands::security_recovery_key_exists,
                           app));
    table.add(async_command("security_recovery_sign",
                            &brindlecove::device_trust::commands::security_recovery_sign,
                            on_failure(&brindlecove::device_trust::task_failed), app,
                            arg<std::string>("message_base64")));
    table.add(
        async_command("security_recovery_get_or_create_key",
                      &brindlecove::device_trust::commands::security_recovery_get_or_create_key,
                      on_failure(&brindlecove::device_trust::task_failed), app));
    // The prompt can block for as long as the user takes to answer, so this must stay off the main
    // thread and be an async row.
    table.add(async_command(
        "security_request_authentication",
        &brindlecove::device_trust::commands::security_request_authentication,
        on_failure(&brindlecove::device_trust::commands::request_authentication_failed),
        arg<std::string>("reason")));
    table.add(async_command(
        "security_check_auth_available",
        &brindlecove::device_trust::commands::security_check_auth_available,
        on_failure(&brindlecove::device_trust::commands::check_auth_available_failed)));
}

}  // namespace brindlecove::device_trust
