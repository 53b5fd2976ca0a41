#pragma once

// Checks of the outside values the page hands to native code before anything acts on them.
// Each guard answers the cleaned value or one lower-case message for the user; the guards write
// and log nothing.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "support/url.hpp"

namespace brindlecove::runtime::input_guard {

// The media size limit: a decimal gigabyte. A file of exactly this size is accepted.
inline constexpr std::uintmax_t kMaxMediaBytes = 1'000'000'000;

// True when the text holds a NUL byte. The system's calls read a path only up to its first NUL,
// so a checked text with one would name a different file than the one checked: every guard
// refuses such a text before any other check.
bool has_nul(std::string_view text);

// A cloud API address from the page (`cloudApiUrl`), checked against the configured address of
// runtime::cloud_config::configured_address. Answers the trimmed text without trailing "/", as
// written. When CLOUD_API_URL is present but not usable every address is refused ("the
// configured cloud API address is invalid").
std::expected<std::string, std::string> checked_api_url(std::string_view address);

// The same check against an explicitly given configured address. None: no origin check, but
// plain http is accepted only for a loopback host.
std::expected<std::string, std::string> check_api_url(std::string_view address,
                                                      const std::optional<std::string>& configured);

// ---- Files the program sends ----
//
// A file that goes out on the person's behalf is opened once, by the name as given, and judged
// on that descriptor alone: its real path as the system reports it for the open file (refused
// inside a hidden folder, or when its name does not have an extension its kind allows, whatever
// the name of a link to it says), and its type and size as the open file reports them (only a
// regular file). The name is never looked up again, so a folder or link swapped while the file
// is opened can change only which file is judged, never let another one through; what is sent,
// and every size planned, comes from the descriptor.

// The extensions (lower case, without the dot) of a photo or video for the cloud, and of a
// video for TikTok.
inline constexpr std::array<std::string_view, 6> kMediaExtensions = {"jpg",  "jpeg", "png",
                                                                     "webp", "mp4",  "mov"};
inline constexpr std::array<std::string_view, 2> kVideoExtensions = {"mp4", "mov"};

// Why a file is not sent.
enum class SentFileRefusal {
    Nul,         // the path holds a NUL byte
    Missing,     // the name could not be opened (`error` says why)
    Unreadable,  // the open file could not be examined (`error` says why)
    Hidden,      // the real path is inside a hidden folder, or is a hidden file
    NotFile,     // the open file is not a regular file
    WrongType,   // the real path's name has none of the allowed extensions
};

struct SentFileProblem {
    SentFileRefusal refusal = SentFileRefusal::Missing;
    std::error_code error;  // for Missing and Unreadable
    // The picked file itself is a symbolic link (a link among the folders above it, such as a
    // home reached through /home -> /var/home, does not count).
    bool through_link = false;
    // For Hidden: the file's own name begins with a dot, and no folder above it does.
    bool hidden_file = false;
    // With `through_link`: the link is this user's own (one they made, say a git-annex file).
    bool own_link = false;

    bool operator==(const SentFileProblem&) const = default;
};

// A file found fit to send, open for reading (closed with the object). The descriptor reads the
// file that was judged whatever happens to its name afterwards.
class SentFile {
  public:
    SentFile(int descriptor, std::filesystem::path real_path, std::uint64_t size);
    SentFile(SentFile&& other) noexcept;
    SentFile& operator=(SentFile&& other) noexcept;
    SentFile(const SentFile&) = delete;
    SentFile& operator=(const SentFile&) = delete;
    ~SentFile();

    int descriptor() const { return descriptor_; }
    // The path of the open file, read back from its descriptor.
    const std::filesystem::path& real_path() const { return real_path_; }
    // The size of the open file when it was judged.
    std::uint64_t size() const { return size_; }

  private:
    int descriptor_ = -1;
    std::filesystem::path real_path_;
    std::uint64_t size_ = 0;
};

// Opens `path` once (read only, never as a controlling terminal, without waiting on a pipe or
// device), then judges what was opened, in this order: no NUL in the name; the real path not
// hidden; a regular file; the real path's extension, ASCII case ignored, one of `extensions`.
std::expected<SentFile, SentFileProblem> open_sent_file(
    const std::filesystem::path& path, std::span<const std::string_view> extensions);

// A local media file to upload to the cloud (`localFilePath`): the file opened and judged as
// above for a photo or video, and the size limit on the open file's size. Answers the open file,
// or the problem.
struct MediaProblem {
    std::optional<SentFileProblem> file;  // none: the file is over the size limit

    bool operator==(const MediaProblem&) const = default;
};
std::expected<SentFile, MediaProblem> open_media(const std::filesystem::path& path);

// The cloud upload's message for a media file that was refused.
std::string media_message(const SentFileProblem& problem);
std::string media_message(const MediaProblem& problem);

// The real path of a media file that passes `open_media`, or the guard's message.
std::expected<std::filesystem::path, std::string> checked_media_file(
    const std::filesystem::path& path);

// The path the diagnostics report is to be written to. The caller writes to the path it passed.
std::expected<void, std::string> checked_report_path(const std::filesystem::path& path);

// The (scheme, host, port) of an address, the port being explicit or the scheme's default.
support::url::Origin origin_of(const support::url::Url& url);

// True when an ordinary name component of the path begins with a dot.
bool has_hidden_component(const std::filesystem::path& path);

}  // namespace brindlecove::runtime::input_guard
