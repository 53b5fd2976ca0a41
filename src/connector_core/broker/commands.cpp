/*
 * Puts two broker commands in the table: one raises the shared cancel request, the other calls
 * cloud_session_token and answers true.
 */
#include "connector_core/broker/commands.hpp"

#include "connector_core/broker.hpp"

namespace brindlecove::connector_core::broker::commands {

void oauth_broker_cancel() {
    cancel_requested().request();
}

bool oauth_broker_available(platform::AppContext& app) {
    // The token result is dropped, so neither it nor an unresolved directory changes the answer.
    if (const auto data_dir = app.app_data_dir())
        (void)cloud_session_token(*data_dir);
    return true;
}

void add_command_rows(lib::CommandTable& table) {
    using namespace lib::rows;
    table.add(sync_command("oauth_broker_cancel", &oauth_broker_cancel));
    table.add(sync_command("oauth_broker_available", &oauth_broker_available, app));
}

}  // namespace brindlecove::connector_core::broker::commands
