#include "connectors/facebook_personal/registration.hpp"

#include "connectors/facebook_personal/command_rows.hpp"
#include "connectors/facebook_personal/flow.hpp"

namespace brindlecove::connectors::facebook_personal {

framework::registration::Registration registration() {
    return {
        .key = "facebook_personal",
        .add_command_rows = &add_command_rows,
        .forget_account = framework::registration::fresh_start<&flow::start_from_nothing>(),
        .cleared_secrets = {{"facebook_personal", "oauth_tokens", "facebook_personal_token"}},
        .cleared_files = {{"facebook_personal_cache.json", "facebook_personal_cache",
                           "failed to remove cache file: "}},
        // A sync or sign-in still running when the token and cache are cleared stores nothing
        // back afterwards.
        .end_session =
            [](const std::function<void()>& steps) {
                flow::session_generation().end_session(steps);
            },
    };
}

}  // namespace brindlecove::connectors::facebook_personal
