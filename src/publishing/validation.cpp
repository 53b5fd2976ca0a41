#include "publishing/validation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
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

void add(Findings& findings, std::string_view field, std::string message) {
    findings.push_back(PublishValidationError{std::string(field), std::move(message)});
}

// The extension of the path's last component: after its last dot, when the dot is neither the
// name's first character nor its last. A path ending in ".." has no file name.
std::string_view extension_of(std::string_view path) {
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

// The path's metadata, following symbolic links; a path with a NUL byte names nothing.
std::expected<struct stat, std::error_code> stat_of(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const std::string text(path);
    struct stat info {};
    if (::stat(text.c_str(), &info) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    return info;
}

std::expected<guard::CheckedFile, guard::SentFileProblem> check_video(std::string_view path) {
    return guard::check_sent_file(fs::path(std::string(path)), guard::kVideoExtensions);
}

std::size_t code_points(std::string_view text) {
    // Continuation bytes (10xxxxxx) start no code point; the texts arrive as valid UTF-8.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool is_blank(std::string_view text) {
    return support::text::trim(text).empty();
}

// The last component, skipping trailing separators and a final "." component.
std::string file_name_of(std::string_view path) {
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
        if (name.empty() || name == "..")
            return std::string(path);
        return std::string(name);
    }
}

}  // namespace

std::string refusal_text(std::string_view path, const guard::SentFileProblem& problem) {
    const std::string name = file_name_of(path);
    switch (problem.refusal) {
        case SentFileRefusal::Nul:
        case SentFileRefusal::Missing:
        case SentFileRefusal::Unreadable:
            return std::string(kMissing);
        case SentFileRefusal::NotFile:
            return std::string(kNotFile);
        case SentFileRefusal::Hidden:
            return problem.through_link
                       ? fmt::format("{} is a link to a file in a hidden folder.", name)
                       : fmt::format("{} is in a hidden folder.", name);
        case SentFileRefusal::WrongType:
            if (!is_video_extension(extension_of(path)))
                return std::string(kUnsupported);
            return problem.through_link
                       ? fmt::format("{} is a link to a file that is not a video.", name)
                       : fmt::format("{} is not a video.", name);
        case SentFileRefusal::Changed:
            return "The selected file changed while it was being checked.";
    }
    return std::string(kMissing);
}

Findings validate_media_file(std::string_view path) {
    Findings findings;
    if (is_blank(path)) {
        add(findings, "videoPath", "Select a media file.");
        return findings;
    }
    const bool video_name = is_video_extension(extension_of(path));
    if (!video_name)
        add(findings, "videoPath", std::string(kUnsupported));
    const auto checked = check_video(path);
    if (!checked) {
        // Where the name leads counts only for a name that passed: the type finding refuses the
        // others already.
        const SentFileRefusal refusal = checked.error().refusal;
        if (video_name ||
            (refusal != SentFileRefusal::Hidden && refusal != SentFileRefusal::WrongType))
            add(findings, "videoPath", refusal_text(path, checked.error()));
    } else if (checked->size > kMaxVideoBytes) {
        add(findings, "videoPath",
            fmt::format("File is too large (max {} MB).", kMaxVideoBytes / 1'000'000));
    }
    return findings;
}

Findings validate_direct_post(const tiktok_drafts::TikTokDirectPostDraft& draft,
                              const CreatorOptions& options) {
    Findings findings = validate_media_file(draft.video_path);
    if (code_points(draft.caption) > kMaxCaptionCodePoints)
        add(findings, "caption",
            fmt::format("Caption is too long (max {} characters).", kMaxCaptionCodePoints));
    const auto& offered = options.privacy_level_options;
    if (is_blank(draft.privacy_level)) {
        add(findings, "privacyLevel", "Choose who can see this.");
    } else if (std::find(offered.begin(), offered.end(), draft.privacy_level) == offered.end()) {
        add(findings, "privacyLevel", "TikTok doesn't allow this option for your account.");
    } else if (draft.privacy_level == "SELF_ONLY" && draft.brand_content) {
        add(findings, "privacyLevel", "Branded content cannot be private.");
    }
    if (options.comment_disabled && draft.allow_comment)
        add(findings, "allowComment", "Comments are turned off for your account.");
    if (options.duet_disabled && draft.allow_duet)
        add(findings, "allowDuet", "Duets are turned off for your account.");
    if (options.stitch_disabled && draft.allow_stitch)
        add(findings, "allowStitch", "Stitches are turned off for your account.");
    if (draft.disclose_commercial && !draft.brand_organic && !draft.brand_content)
        add(findings, "discloseCommercial", "Choose at least one disclosure.");
    return findings;
}

std::expected<void, Findings> as_result(Findings findings) {
    if (findings.empty())
        return {};
    return std::unexpected(std::move(findings));
}

std::expected<tiktok_drafts::TikTokVideoFileInfo, std::string> video_file_info(
    std::string_view path) {
    // What the media check refuses about where the name leads, this refuses too: a video name
    // that leads to something else, and anything in a hidden folder.
    if (const auto checked = check_video(path); !checked) {
        const SentFileRefusal refusal = checked.error().refusal;
        if (refusal == SentFileRefusal::Hidden ||
            (refusal == SentFileRefusal::WrongType && is_video_extension(extension_of(path))))
            return std::unexpected(refusal_text(path, checked.error()));
    }
    const auto info = stat_of(path);
    if (!info)
        return std::unexpected("failed to read video file metadata: " + info.error().message());
    return tiktok_drafts::TikTokVideoFileInfo{file_name_of(path),
                                              static_cast<std::uint64_t>(info->st_size)};
}

}  // namespace brindlecove::publishing::validation
