#include "connectors/facebook_personal/registration.hpp"

namespace brindlecove::connectors::facebook_personal {

framework::registration::Registration registration() {
    return {
        .key = "facebook_personal",
        .cleared_secrets = {{"facebook_personal", "oauth_tokens", "facebook_personal_token"}},
        .cleared_files = {{"facebook_personal_cache.json", "facebook_personal_cache",
                           "failed to remove cache file: "}},
    };
}

}  // namespace brindlecove::connectors::facebook_personal
