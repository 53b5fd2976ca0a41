/*
 * Reads the four switches from the environment and writes them as a JSON object.
 */
#include "publishing/cutover.hpp"

#include "runtime/env.hpp"
#include "support/text.hpp"

namespace brindlecove::publishing::cutover {

bool flag(std::string_view variable) {
    const auto value = runtime::env::get(variable);
    if (!value || !support::text::is_valid_utf8(*value))
        return false;
    // The match is case-sensitive: " true " is on, "TRUE" and "1" are off.
    return support::text::trim(*value) == "true";
}

void to_json(nlohmann::ordered_json& out, const PublishingCutoverFlags& flags) {
    out = nlohmann::ordered_json::object();
    out["facebook"] = flags.facebook;
    out["instagram"] = flags.instagram;
    out["tiktok"] = flags.tiktok;
    out["youtube"] = flags.youtube;
}

PublishingCutoverFlags publishing_cutover_flags() {
    // Filled by position, so the order must stay that of the struct's fields.
    return {flag(kFacebook), flag(kInstagram), flag(kTiktok), flag(kYoutube)};
}

}  // namespace brindlecove::publishing::cutover
