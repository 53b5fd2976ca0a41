/*
 * Passes a cancel request to the broker's shared cancel flag, and answers whether a data directory
 * resolves and a usable cloud session token is stored in it.
 */
#include "connectors/commands/broker_commands.hpp"

#include "connectors/framework/broker/broker.hpp"

namespace brindlecove::connectors::commands::broker_commands {

void oauth_broker_cancel() {
    connectors::framework::broker::cancel_requested().request();
}

bool oauth_broker_available(platform::AppContext& app) {
    const platform::PathResult data_dir = app.app_data_dir();
    return data_dir && connectors::framework::broker::cloud_session_token(*data_dir).has_value();
}

}  // namespace brindlecove::connectors::commands::broker_commands
