#pragma once

// The TikTok publishing checks the page runs before it saves or starts a job, and the chosen
// video's name and size. All three answer within the page's call.

#include <expected>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "connectors/tiktok/types.hpp"
#include "publishing/tiktok_drafts.hpp"
#include "publishing/validation.hpp"

namespace brindlecove::connectors::tiktok::publish_commands {

// Null, or the findings of the media check.
std::expected<void, publishing::validation::Findings> tiktok_publish_validate(
    publishing::tiktok_drafts::TikTokPostDraft draft);

// Null, or every finding of the direct-post rules, in rule order.
std::expected<void, publishing::validation::Findings> tiktok_direct_post_validate(
    publishing::tiktok_drafts::TikTokDirectPostDraft draft,
    std::vector<std::string> privacy_level_options, bool comment_disabled, bool duet_disabled,
    bool stitch_disabled);

// {"fileName","byteSize"}, or Other "failed to read video file metadata: …", or Other with the
// media check's text for a video name that leads elsewhere or into a hidden folder.
std::expected<publishing::tiktok_drafts::TikTokVideoFileInfo, types::TikTokError>
tiktok_video_file_info(std::string video_path);

void add_publish_command_rows(brindlecove::commands::CommandTable& table);

}  // namespace brindlecove::connectors::tiktok::publish_commands
