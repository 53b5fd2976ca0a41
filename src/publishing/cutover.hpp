#pragma once

// The publishing cut-over switches the page reads: one environment variable per platform, read
// afresh at every call. Only the value "true", white space around it allowed, turns one on.

#include <string_view>

#include <nlohmann/json.hpp>

namespace brindlecove::publishing::cutover {

inline constexpr std::string_view kFacebook = "PUBLISH_CUTOVER_FACEBOOK";
inline constexpr std::string_view kInstagram = "PUBLISH_CUTOVER_INSTAGRAM";
inline constexpr std::string_view kTiktok = "PUBLISH_CUTOVER_TIKTOK";
inline constexpr std::string_view kYoutube = "PUBLISH_CUTOVER_YOUTUBE";

// Whether the switch `variable` is on at this moment.
bool flag(std::string_view variable);

struct PublishingCutoverFlags {
    bool facebook = false;
    bool instagram = false;
    bool tiktok = false;
    bool youtube = false;

    bool operator==(const PublishingCutoverFlags&) const = default;
};

// {"facebook","instagram","tiktok","youtube"}
void to_json(nlohmann::ordered_json& out, const PublishingCutoverFlags& flags);

// The command: the four switches, in that order. Never fails.
PublishingCutoverFlags publishing_cutover_flags();

}  // namespace brindlecove::publishing::cutover
