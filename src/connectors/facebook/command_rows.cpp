#include "connectors/facebook/command_rows.hpp"

#include "connectors/facebook/commands.hpp"

namespace brindlecove::connectors::facebook {

void add_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    table.add(sync_command("facebook_cached_snapshot",
                           &brindlecove::connectors::facebook::commands::facebook_cached_snapshot,
                           app));
    table.add(sync_command("facebook_accounts_snapshot",
                           &brindlecove::connectors::facebook::commands::facebook_accounts_snapshot,
                           app));
    table.add(sync_command(
        "facebook_cached_secondary_pages",
        &brindlecove::connectors::facebook::commands::facebook_cached_secondary_pages, app));
    table.add(
        sync_command("facebook_cached_post_comments",
                     &brindlecove::connectors::facebook::commands::facebook_cached_post_comments,
                     app, arg<std::string>("post_id")));
}

}  // namespace brindlecove::connectors::facebook
