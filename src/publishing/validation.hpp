#pragma once

// The checks the page asks for before it saves or starts a TikTok job. They are advisory and
// never fail: every problem of the input is a finding naming the draft key it concerns, in the
// order the rules find them.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "publishing/tiktok_drafts.hpp"
#include "publishing/types.hpp"
#include "runtime/input_guard.hpp"

namespace brindlecove::publishing::validation {

using Findings = std::vector<types::PublishValidationError>;

// The largest video TikTok takes: exactly this many bytes passes.
inline constexpr std::uintmax_t kMaxVideoBytes = 4'000'000'000;
// The longest caption, in Unicode code points.
inline constexpr std::size_t kMaxCaptionCodePoints = 2200;

// The findings for one video path (all under `videoPath`): none, the blank-path finding alone,
// or the extension finding followed by at most one about the file itself. Only the blank test
// trims. The file is opened and judged by the guard for files that are sent
// (runtime::input_guard), by its real path and the open file's type and size: a video name that
// leads to something else ("holiday.mp4 is a link to a file that is not a video.") or into a hidden
// folder is refused as well.
Findings validate_media_file(std::string_view path);

// The video a publishing run sends: the checks of `validate_media_file`, all judged on the one
// file the guard opened, and that open file when they pass (its size is the one checked against
// the limit); else the first finding's text.
std::expected<runtime::input_guard::SentFile, std::string> open_video_file(std::string_view path);

// The media check's text for a video that the guard refused, naming the path's last component.
std::string refusal_text(std::string_view path,
                         const runtime::input_guard::SentFileProblem& problem);

// The creator's TikTok options the direct-post rules check a draft against.
struct CreatorOptions {
    std::vector<std::string> privacy_level_options;
    bool comment_disabled = false;
    bool duet_disabled = false;
    bool stitch_disabled = false;
};

// Every finding for a direct post, in rule order, never stopping early.
Findings validate_direct_post(const tiktok_drafts::TikTokDirectPostDraft& draft,
                              const CreatorOptions& options);

// Success when the findings are empty, else the findings as the error (never an empty list).
std::expected<void, Findings> as_result(Findings findings);

// The video's name (the path's last component, or the whole path when it has none) and the
// size of the regular file opened by the guard for files that are sent. Refuses with the media
// check's text what that check refuses (a path with a NUL, anything that is not a regular file,
// a name that is not a video or leads to something that is not one, anything in a hidden
// folder); answers "failed to read video file metadata: …" when the path cannot be opened.
std::expected<tiktok_drafts::TikTokVideoFileInfo, std::string> video_file_info(
    std::string_view path);

}  // namespace brindlecove::publishing::validation
