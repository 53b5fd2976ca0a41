/*
 * Writes the chosen video's name and size as JSON through its field list.
 */
#include "publishing/tiktok_drafts.hpp"

namespace brindlecove::publishing::tiktok_drafts {

void to_json(nlohmann::ordered_json& out, const TikTokVideoFileInfo& info) {
    out = support::json::to_json(info);
}

}  // namespace brindlecove::publishing::tiktok_drafts
