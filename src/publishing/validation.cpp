/*
 * Checks a TikTok video and the choices of a direct post, and answers with findings or a sentence
 * for the user. Each video is opened through one guard, and its size is taken from the opened file
 * rather than from a second look at the path. The media check is shared: the validation of a
 * direct post puts its findings first and adds those on caption, privacy and switches, while a
 * caller about to send receives the opened file or the first finding's message. The file info goes
 * to the guard directly and words most refusals the same way.
 */
#include "publishing/validation.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "runtime/input_guard.hpp"
#include "support/text.hpp"

namespace brindlecove::publishing::validation {

namespace {

namespace fs = std::filesystem;
namespace guard = runtime::input_guard;
using guard::SentFileRefusal;
using types::PublishValidationError;

constexpr std::string_view kUnsupported = "Unsupported file type (allowed: mp4, mov).";
constexpr std::string_view kMissing = "The selected file could not be found.";
constexpr std::string_view kNotFile = "The selected path is not a file.";
constexpr std::string_view kNul = "The selected path must not contain a NUL character.";

void add(Findings& findings, std::string_view field, std::string message) {
    findings.push_back(PublishValidationError{std::string(field), std::move(message)});
}

// The extension of the path's last component: after its last dot, when the dot is neither the
// name's first character nor its last. A path ending in ".." has no file name.
std::string_view extension_of(std::string_view path) {
    // "/a/clip.tar.MP4" gives "MP4"; "/a/.mp4" gives nothing, because its only dot starts the
    // name; "clip." gives an empty extension.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..")
        return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

bool is_video_extension(std::string_view extension) {
    return support::text::equals_ignore_ascii_case(extension, "mp4") ||
           support::text::equals_ignore_ascii_case(extension, "mov");
}

// The video opened and judged by the guard for files that are sent.
std::expected<guard::SentFile, guard::SentFileProblem> open_video(std::string_view path) {
    return guard::open_sent_file(fs::path(std::string(path)), guard::kVideoExtensions);
}

std::size_t code_points(std::string_view text) {
    // Continuation bytes (10xxxxxx) start no code point; the texts arrive as valid UTF-8.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Masking with 0xC0 keeps the top two bits: "é" is C3 A9, where C3 gives C0 and counts,
        // and A9 gives 80 and does not, so the result is 1.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool is_blank(std::string_view text) {
    return support::text::trim(text).empty();
}

// The last component, skipping trailing separators and a final "." component.
std::string file_name_of(std::string_view path) {
    // "/a/clip.mp4/./" loses its last slash, then the ".", then the slash before it, and yields
    // "clip.mp4". Each round shortens the rest, so the loop ends.
    std::string_view rest = path;
    for (;;) {
        while (!rest.empty() && rest.back() == '/')
            rest.remove_suffix(1);
        const std::size_t slash = rest.rfind('/');
        const std::string_view name =
            slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (name == ".") {
            rest.remove_suffix(1);
            continue;
        }
        // Nothing usable as a name is left, as for "/" or "a/..", so the path is shown as it was
        // given.
        if (name.empty() || name == "..")
            return std::string(path);
        return std::string(name);
    }
}

}  // namespace

// Words a refusal from the guard's answer alone: the path supplies only the name to show and the
// extension, and the file is not looked at again.
std::string refusal_text(std::string_view path, const guard::SentFileProblem& problem) {
    const std::string name = file_name_of(path);
    switch (problem.refusal) {
        case SentFileRefusal::Nul:
            return std::string(kNul);
        // A file that cannot be read gets the same sentence as one that is not there.
        case SentFileRefusal::Missing:
        case SentFileRefusal::Unreadable:
            return std::string(kMissing);
        case SentFileRefusal::NotFile:
            return std::string(kNotFile);
        case SentFileRefusal::Hidden: {
            // Without a link the name itself shows where the file lies; with one, the text must
            // say that the link's target is what is hidden.
            if (!problem.through_link)
                return problem.hidden_file ? fmt::format("{} is a hidden file.", name)
                                           : fmt::format("{} is in a hidden folder.", name);
            const std::string text =
                problem.hidden_file
                    ? fmt::format("{} is a link to a hidden file.", name)
                    : fmt::format("{} is a link to a file in a hidden folder.", name);
            // A link the person made themselves (a git-annex file, say): a copy of the file
            // itself, outside the hidden folder, can be picked.
            return problem.own_link ? text + " Copy the file out first (cp -L), then pick the copy."
                                    : text;
        }
        case SentFileRefusal::WrongType:
            // The extension is asked first: "notes.txt" is told which types are allowed, while a
            // "clip.mp4" refused by the guard is told that the file is not a video.
            if (!is_video_extension(extension_of(path)))
                return std::string(kUnsupported);
            return problem.through_link
                       ? fmt::format("{} is a link to a file that is not a video.", name)
                       : fmt::format("{} is not a video.", name);
    }
    // Every case above returns, so this answers only a value that has no case.
    return std::string(kMissing);
}

namespace {

// The media check's findings, and the video opened once for them when it passed.
struct JudgedVideo {
    Findings findings;
    // Set only when findings is empty; when it is not set, findings holds at least one entry.
    // open_video_file relies on this.
    std::optional<guard::SentFile> file;
};

JudgedVideo judge_media_file(std::string_view path) {
    JudgedVideo judged;
    Findings& findings = judged.findings;
    // A blank path is answered before the guard is asked, so it gets this one finding and nothing
    // else.
    if (is_blank(path)) {
        add(findings, "videoPath", "Select a media file.");
        return judged;
    }
    const bool video_name = is_video_extension(extension_of(path));
    // The check goes on after this finding, so a file with a wrong extension that is also missing
    // gets two findings, the type first.
    if (!video_name)
        add(findings, "videoPath", std::string(kUnsupported));
    auto opened = open_video(path);
    if (!opened) {
        // Where the name leads counts only for a name that passed: the type finding refuses the
        // others already.
        const SentFileRefusal refusal = opened.error().refusal;
        // When the refusal is left out here, the type finding is already in the list, so a failed
        // opening never leaves the findings empty.
        if (video_name ||
            (refusal != SentFileRefusal::Hidden && refusal != SentFileRefusal::WrongType))
            add(findings, "videoPath", refusal_text(path, opened.error()));
    } else if (opened->size() > kMaxVideoBytes) {
        // A file of exactly the limit passes. The limit is shown in decimal megabytes, rounded
        // down by the integer division.
        add(findings, "videoPath",
            fmt::format("File is too large (max {} MB).", kMaxVideoBytes / 1'000'000));
    } else if (findings.empty()) {
        // The file is handed on only if the name passed too: one that opened despite a wrong
        // extension is still refused.
        judged.file = std::move(*opened);
    }
    return judged;
}

}  // namespace

Findings validate_media_file(std::string_view path) {
    // The opened video is dropped here along with the rest of the judgement, so the findings speak
    // for this moment only; a sender takes the file from open_video_file.
    return judge_media_file(path).findings;
}

std::expected<guard::SentFile, std::string> open_video_file(std::string_view path) {
    JudgedVideo judged = judge_media_file(path);
    // Taking the front is valid because a judgement without a file has at least one finding. Later
    // findings are not reported.
    if (!judged.file)
        return std::unexpected(std::move(judged.findings.front().message));
    return std::move(*judged.file);
}

Findings validate_direct_post(const tiktok_drafts::TikTokDirectPostDraft& draft,
                              const CreatorOptions& options) {
    // Nothing below returns early, so the user sees the problems of all fields at once, the
    // video's first.
    Findings findings = validate_media_file(draft.video_path);
    if (code_points(draft.caption) > kMaxCaptionCodePoints)
        add(findings, "caption",
            fmt::format("Caption is too long (max {} characters).", kMaxCaptionCodePoints));
    // The options of the creator's account decide what is offered; the draft's level must equal
    // one of them exactly.
    const auto& offered = options.privacy_level_options;
    // The branches exclude each other, so privacyLevel gets at most one finding. A SELF_ONLY that
    // is not offered is reported as not allowed, even for branded content.
    if (is_blank(draft.privacy_level)) {
        add(findings, "privacyLevel", "Choose who can see this.");
    } else if (std::find(offered.begin(), offered.end(), draft.privacy_level) == offered.end()) {
        add(findings, "privacyLevel", "TikTok doesn't allow this option for your account.");
    } else if (draft.privacy_level == "SELF_ONLY" && draft.brand_content) {
        add(findings, "privacyLevel", "Branded content cannot be private.");
    }
    // A switch the account has turned off is a finding only if the draft turns it on; leaving it
    // off passes.
    if (options.comment_disabled && draft.allow_comment)
        add(findings, "allowComment", "Comments are turned off for your account.");
    if (options.duet_disabled && draft.allow_duet)
        add(findings, "allowDuet", "Duets are turned off for your account.");
    if (options.stitch_disabled && draft.allow_stitch)
        add(findings, "allowStitch", "Stitches are turned off for your account.");
    // Disclosing needs a kind: either brand flag is enough, and both together pass as well.
    if (draft.disclose_commercial && !draft.brand_organic && !draft.brand_content)
        add(findings, "discloseCommercial", "Choose at least one disclosure.");
    return findings;
}

// Moves the findings into the error side, so the error is never an empty list.
std::expected<void, Findings> as_result(Findings findings) {
    if (findings.empty())
        return {};
    return std::unexpected(std::move(findings));
}

std::expected<tiktok_drafts::TikTokVideoFileInfo, std::string> video_file_info(
    std::string_view path) {
    // The one guard of the files that are sent: the size answered is that of the regular file
    // opened, and what the media check refuses, this refuses with the same text.
    const auto opened = open_video(path);
    if (!opened) {
        const auto& problem = opened.error();
        // These two carry the system's reason, unlike the media check, which says that the file
        // could not be found.
        if (problem.refusal == SentFileRefusal::Missing ||
            problem.refusal == SentFileRefusal::Unreadable)
            return std::unexpected("failed to read video file metadata: " +
                                   problem.error.message());
        if (problem.refusal == SentFileRefusal::WrongType &&
            !is_video_extension(extension_of(path)))
            return std::unexpected(std::string(kUnsupported));
        return std::unexpected(refusal_text(path, problem));
    }
    // The size limit is not applied here, so a video above it still gets its name and size.
    return tiktok_drafts::TikTokVideoFileInfo{file_name_of(path), opened->size()};
}

}  // namespace brindlecove::publishing::validation
