#pragma once

// What the page hands over when it prepares a TikTok video: a draft for an upload into the
// creator's TikTok drafts, or one for a direct post. Every key is required and strictly typed
// (a missing, repeated or mistyped key makes the draft unreadable); other keys are ignored.
// The same drafts are the payloads of TikTok publishing jobs.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "support/json.hpp"

namespace brindlecove::publishing::tiktok_drafts {

struct TikTokPostDraft {
    std::string video_path;

    bool operator==(const TikTokPostDraft&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record("TikTokPostDraft",
                                     field("videoPath", &TikTokPostDraft::video_path));
    }
};

struct TikTokDirectPostDraft {
    std::string video_path;
    std::string caption;
    std::string privacy_level;
    bool allow_comment = false;
    bool allow_duet = false;
    bool allow_stitch = false;
    bool disclose_commercial = false;
    bool brand_organic = false;
    bool brand_content = false;

    bool operator==(const TikTokDirectPostDraft&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        using D = TikTokDirectPostDraft;
        return support::json::record(
            "TikTokDirectPostDraft", field("videoPath", &D::video_path),
            field("caption", &D::caption), field("privacyLevel", &D::privacy_level),
            field("allowComment", &D::allow_comment), field("allowDuet", &D::allow_duet),
            field("allowStitch", &D::allow_stitch),
            field("discloseCommercial", &D::disclose_commercial),
            field("brandOrganic", &D::brand_organic), field("brandContent", &D::brand_content));
    }
};

// The chosen video's name and size, as the page shows them.
struct TikTokVideoFileInfo {
    std::string file_name;
    std::uint64_t byte_size = 0;

    bool operator==(const TikTokVideoFileInfo&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record("TikTokVideoFileInfo",
                                     field("fileName", &TikTokVideoFileInfo::file_name),
                                     field("byteSize", &TikTokVideoFileInfo::byte_size));
    }
};

void to_json(nlohmann::ordered_json& out, const TikTokVideoFileInfo& info);

// A draft as a job's payload (its keys in ascending byte order when written).
template <class Draft>
nlohmann::json as_payload(const Draft& draft) {
    return nlohmann::json(support::json::to_json(draft));
}

}  // namespace brindlecove::publishing::tiktok_drafts
