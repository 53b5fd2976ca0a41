#include "connectors/commands/broker_commands.hpp"

#include "connectors/framework/broker/broker.hpp"

namespace brindlecove::connectors::commands::broker_commands {

void oauth_broker_cancel() {
    connectors::framework::broker::cancel_requested().request();
}

bool oauth_broker_available() {
    return true;
}

}  // namespace brindlecove::connectors::commands::broker_commands
