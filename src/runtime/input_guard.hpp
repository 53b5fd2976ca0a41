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
// A file that goes out on the person's behalf is judged by its real path (every link resolved):
// it is refused inside a hidden folder, when it is not a regular file, and when the real path's
// name does not have an extension its kind allows, whatever the name of a link to it says. It
// is then opened once, by that real path without following a link, and kept only when the
// descriptor is the very file that was checked; the upload reads from the descriptor alone.

// The extensions (lower case, without the dot) of a photo or video for the cloud, and of a
// video for TikTok.
inline constexpr std::array<std::string_view, 6> kMediaExtensions = {"jpg",  "jpeg", "png",
                                                                     "webp", "mp4",  "mov"};
inline constexpr std::array<std::string_view, 2> kVideoExtensions = {"mp4", "mov"};

// Why a file is not sent.
enum class SentFileRefusal {
    Nul,         // the path holds a NUL byte
    Missing,     // the real path could not be found (`error` says why)
    Unreadable,  // the file's metadata or the file itself could not be read (`error` says why)
    Hidden,      // the real path is inside a hidden folder, or is a hidden file
    NotFile,     // the target is not a regular file
    WrongType,   // the real path's name has none of the allowed extensions
    Changed,     // the file opened is not the one that was checked
};

struct SentFileProblem {
    SentFileRefusal refusal = SentFileRefusal::Missing;
    std::error_code error;      // for Missing and Unreadable
    bool through_link = false;  // the path as given is itself a symbolic link

    bool operator==(const SentFileProblem&) const = default;
};

// A file found fit to send, not yet opened: its real path, and the file's identity and size
// when it was checked.
struct CheckedFile {
    std::filesystem::path real_path;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool through_link = false;
};

// The checked file, open for reading (closed with the object). The descriptor reads the file
// that was checked whatever happens to its path afterwards.
class SentFile {
  public:
    SentFile(int descriptor, std::filesystem::path real_path, std::uint64_t size);
    SentFile(SentFile&& other) noexcept;
    SentFile& operator=(SentFile&& other) noexcept;
    SentFile(const SentFile&) = delete;
    SentFile& operator=(const SentFile&) = delete;
    ~SentFile();

    int descriptor() const { return descriptor_; }
    const std::filesystem::path& real_path() const { return real_path_; }
    // The size when it was opened.
    std::uint64_t size() const { return size_; }

  private:
    int descriptor_ = -1;
    std::filesystem::path real_path_;
    std::uint64_t size_ = 0;
};

// The checks, in this order: no NUL; the real path; not hidden; a regular file; the real
// path's extension, ASCII case ignored, one of `extensions`.
std::expected<CheckedFile, SentFileProblem> check_sent_file(
    const std::filesystem::path& path, std::span<const std::string_view> extensions);

// Opens the checked file by its real path without following a link (nor waiting on a pipe put
// in its place), and keeps it only when the descriptor is a regular file with the device and
// inode that were checked.
std::expected<SentFile, SentFileProblem> open_checked_file(const CheckedFile& file);

// Both of the above.
std::expected<SentFile, SentFileProblem> open_sent_file(
    const std::filesystem::path& path, std::span<const std::string_view> extensions);

// A local media file to upload to the cloud (`localFilePath`): the checks above for a photo or
// video, and the size limit. Answers the checked file, or the guard's message.
std::expected<CheckedFile, std::string> checked_media(const std::filesystem::path& path);

// The cloud upload's message for a media file that was refused.
std::string media_message(const SentFileProblem& problem);

// The same, answering the real path.
std::expected<std::filesystem::path, std::string> checked_media_file(
    const std::filesystem::path& path);

// The path the diagnostics report is to be written to. The caller writes to the path it passed.
std::expected<void, std::string> checked_report_path(const std::filesystem::path& path);

// The (scheme, host, port) of an address, the port being explicit or the scheme's default.
support::url::Origin origin_of(const support::url::Url& url);

// True when an ordinary name component of the path begins with a dot.
bool has_hidden_component(const std::filesystem::path& path);

}  // namespace brindlecove::runtime::input_guard
