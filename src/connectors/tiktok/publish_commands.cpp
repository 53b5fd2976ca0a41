/*
 * Checks TikTok drafts and looks up a chosen video's file details, then registers those handlers
 * as synchronous table rows. The handlers share no state: each passes its arguments to the
 * publishing validation code and turns the answer into the command's result type.
 */
#include "connectors/tiktok/publish_commands.hpp"

#include <utility>

namespace brindlecove::connectors::tiktok::publish_commands {

namespace validation = publishing::validation;
namespace drafts = publishing::tiktok_drafts;

std::expected<void, validation::Findings> tiktok_publish_validate(drafts::TikTokPostDraft draft) {
    // Only the video path takes part in this check; the draft's other fields are not looked at.
    return validation::as_result(validation::validate_media_file(draft.video_path));
}

std::expected<void, validation::Findings> tiktok_direct_post_validate(
    drafts::TikTokDirectPostDraft draft, std::vector<std::string> privacy_level_options,
    bool comment_disabled, bool duet_disabled, bool stitch_disabled) {
    // Filled by position: the three flags are all bool, so a changed order would still compile and
    // apply a flag to the wrong interaction.
    const validation::CreatorOptions options{std::move(privacy_level_options), comment_disabled,
                                             duet_disabled, stitch_disabled};
    return validation::as_result(validation::validate_direct_post(draft, options));
}

std::expected<drafts::TikTokVideoFileInfo, types::TikTokError> tiktok_video_file_info(
    std::string video_path) {
    auto info = validation::video_file_info(video_path);
    // The validation code reports failure in its own error type, so it is wrapped here to fit the
    // command's TikTokError.
    if (!info)
        return std::unexpected(types::other(std::move(info.error())));
    return std::move(*info);
}

void add_publish_command_rows(brindlecove::commands::CommandTable& table) {
    using namespace brindlecove::commands::rows;
    table.add(sync_command("tiktok_publish_validate", &tiktok_publish_validate,
                           arg<drafts::TikTokPostDraft>("draft")));
    // The arguments reach the handler by position, so the three bools must stay in the order of
    // its parameters.
    table.add(sync_command("tiktok_direct_post_validate", &tiktok_direct_post_validate,
                           arg<drafts::TikTokDirectPostDraft>("draft"),
                           arg<std::vector<std::string>>("privacy_level_options"),
                           arg<bool>("comment_disabled"), arg<bool>("duet_disabled"),
                           arg<bool>("stitch_disabled")));
    table.add(sync_command("tiktok_video_file_info", &tiktok_video_file_info,
                           arg<std::string>("video_path")));
}

}  // namespace brindlecove::connectors::tiktok::publish_commands
