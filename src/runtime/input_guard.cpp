#include "runtime/input_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "runtime/cloud_config.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace brindlecove::runtime::input_guard {

namespace fs = std::filesystem;
namespace text = support::text;

namespace {

// Every message the guards answer.
constexpr std::string_view kUrlNul = "the cloud API address must not contain a NUL character";
constexpr std::string_view kUrlInvalid = "the cloud API address is not a valid URL";
constexpr std::string_view kUrlScheme = "the cloud API address must start with http:// or https://";
constexpr std::string_view kUrlNoHost = "the cloud API address has no host";
constexpr std::string_view kUrlCredentials = "the cloud API address must not contain credentials";
constexpr std::string_view kUrlPlainHttp = "the cloud API address must use https";
constexpr std::string_view kConfiguredInvalid = "the configured cloud API address is invalid";
constexpr std::string_view kUrlOtherServer =
    "the cloud API address does not match this app's configured server";
constexpr std::string_view kMediaNul = "the file path must not contain a NUL character";
constexpr std::string_view kMediaOpen = "could not open the file: ";
constexpr std::string_view kMediaType =
    "only photo and video files (jpg, png, webp, mp4, mov) can be uploaded";
constexpr std::string_view kMediaHidden = "files inside hidden folders cannot be uploaded";
constexpr std::string_view kMediaRead = "could not read the file: ";
constexpr std::string_view kMediaNotFile = "the path is not a file";
constexpr std::string_view kMediaTooLarge = "the file is larger than the 1 GB upload limit";
constexpr std::string_view kMediaChanged = "the file changed while it was being checked";
constexpr std::string_view kReportNul = "the report path must not contain a NUL character";
constexpr std::string_view kReportType = "the report must be saved as a .txt or .log file";
constexpr std::string_view kReportNoFolder = "the report needs a folder";
constexpr std::string_view kReportFolderMissing = "the folder for the report does not exist";
constexpr std::string_view kReportHidden = "the report cannot be saved in or as a hidden item";
constexpr std::string_view kReportNotFile = "the report path exists and is not a regular file";

constexpr std::array<std::string_view, 2> kReportExtensions = {"txt", "log"};

// Hosts that name this computer: plain http to them never leaves it.
bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    if (!host.starts_with("127.")) {
        return false;
    }
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

std::unexpected<std::string> refuse(std::string_view message) {
    return std::unexpected(std::string(message));
}

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::unexpected<SentFileProblem> refuse_file(SentFileRefusal refusal, bool through_link,
                                             std::error_code error = {}) {
    return std::unexpected(SentFileProblem{refusal, error, through_link});
}

// The extension without its dot, when it is valid UTF-8 and, lower-cased, one of `accepted`.
bool has_extension(const fs::path& path, std::span<const std::string_view> accepted) {
    std::string ext = path.extension().string();
    if (ext.size() < 2 || !text::is_valid_utf8(ext)) {
        return false;
    }
    std::string lower = text::to_lower_ascii(std::string_view(ext).substr(1));
    for (std::string_view candidate : accepted) {
        if (lower == candidate) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

support::url::Origin origin_of(const support::url::Url& url) {
    return support::url::origin(url);
}

std::expected<std::string, std::string> checked_api_url(std::string_view address) {
    // A configured address that is not usable leaves nothing to compare with: refuse, rather
    // than let any server through.
    auto configured = runtime::cloud_config::configured_address();
    if (!configured) {
        return refuse(kConfiguredInvalid);
    }
    return check_api_url(address, std::move(*configured));
}

std::expected<std::string, std::string> check_api_url(
    std::string_view address, const std::optional<std::string>& configured) {
    if (has_nul(address)) {
        return refuse(kUrlNul);
    }
    std::string_view trimmed = text::trim(address);
    auto parsed = support::url::parse(trimmed);
    if (!parsed) {
        return refuse(kUrlInvalid);
    }
    if (parsed->scheme != "https" && parsed->scheme != "http") {
        return refuse(kUrlScheme);
    }
    if (!parsed->host) {
        return refuse(kUrlNoHost);
    }
    if ((parsed->user && !parsed->user->empty()) || parsed->password) {
        return refuse(kUrlCredentials);
    }
    if (configured) {
        auto reference = support::url::parse(*configured);
        if (!reference) {
            return refuse(kConfiguredInvalid);
        }
        if (origin_of(*parsed) != origin_of(*reference)) {
            return refuse(kUrlOtherServer);
        }
    } else if (parsed->scheme == "http" && !is_loopback_host(*parsed->host)) {
        // Without a configured server the session must still not travel in the clear.
        return refuse(kUrlPlainHttp);
    }
    while (trimmed.ends_with('/')) {
        trimmed.remove_suffix(1);
    }
    return std::string(trimmed);
}

SentFile::SentFile(int descriptor, fs::path real_path, std::uint64_t size)
    : descriptor_(descriptor), real_path_(std::move(real_path)), size_(size) {}

SentFile::SentFile(SentFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      real_path_(std::move(other.real_path_)),
      size_(other.size_) {}

SentFile& SentFile::operator=(SentFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
        real_path_ = std::move(other.real_path_);
        size_ = other.size_;
    }
    return *this;
}

SentFile::~SentFile() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

std::expected<CheckedFile, SentFileProblem> check_sent_file(
    const fs::path& path, std::span<const std::string_view> extensions) {
    if (has_nul(path.native())) {
        return refuse_file(SentFileRefusal::Nul, false);
    }
    struct stat own {};
    const bool link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) {
        return refuse_file(SentFileRefusal::Missing, link, ec);
    }
    if (has_hidden_component(real)) {
        return refuse_file(SentFileRefusal::Hidden, link);
    }
    struct stat info {};
    if (::lstat(real.c_str(), &info) != 0) {
        return refuse_file(SentFileRefusal::Unreadable, link, last_error());
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse_file(SentFileRefusal::NotFile, link);
    }
    if (!has_extension(real, extensions)) {
        return refuse_file(SentFileRefusal::WrongType, link);
    }
    return CheckedFile{std::move(real), static_cast<std::uint64_t>(info.st_size),
                       static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino), link};
}

std::expected<SentFile, SentFileProblem> open_checked_file(const CheckedFile& file) {
    const int fd =
        ::open(file.real_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // ELOOP: a link was put where the checked file was.
        if (errno == ELOOP) {
            return refuse_file(SentFileRefusal::Changed, file.through_link);
        }
        return refuse_file(SentFileRefusal::Unreadable, file.through_link, last_error());
    }
    struct stat info {};
    const bool examined = ::fstat(fd, &info) == 0;
    const std::error_code error = examined ? std::error_code() : last_error();
    SentFile sent(fd, file.real_path, examined ? static_cast<std::uint64_t>(info.st_size) : 0);
    if (!examined) {
        return refuse_file(SentFileRefusal::Unreadable, file.through_link, error);
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != file.device ||
        static_cast<std::uint64_t>(info.st_ino) != file.inode) {
        return refuse_file(SentFileRefusal::Changed, file.through_link);
    }
    return sent;
}

std::expected<SentFile, SentFileProblem> open_sent_file(
    const fs::path& path, std::span<const std::string_view> extensions) {
    auto checked = check_sent_file(path, extensions);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    return open_checked_file(*checked);
}

std::string media_message(const SentFileProblem& problem) {
    switch (problem.refusal) {
        case SentFileRefusal::Nul:
            return std::string(kMediaNul);
        case SentFileRefusal::Missing:
            return std::string(kMediaOpen) + problem.error.message();
        case SentFileRefusal::Unreadable:
            return std::string(kMediaRead) + problem.error.message();
        case SentFileRefusal::Hidden:
            return std::string(kMediaHidden);
        case SentFileRefusal::NotFile:
            return std::string(kMediaNotFile);
        case SentFileRefusal::WrongType:
            return std::string(kMediaType);
        case SentFileRefusal::Changed:
            return std::string(kMediaChanged);
    }
    return std::string(kMediaChanged);
}

std::expected<CheckedFile, std::string> checked_media(const fs::path& path) {
    auto checked = check_sent_file(path, kMediaExtensions);
    if (!checked) {
        return std::unexpected(media_message(checked.error()));
    }
    if (checked->size > kMaxMediaBytes) {
        return refuse(kMediaTooLarge);
    }
    return std::move(*checked);
}

std::expected<fs::path, std::string> checked_media_file(const fs::path& path) {
    auto checked = checked_media(path);
    if (!checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return std::move(checked->real_path);
}

std::expected<void, std::string> checked_report_path(const fs::path& path) {
    if (has_nul(path.native())) {
        return refuse(kReportNul);
    }
    if (!has_extension(path, kReportExtensions)) {
        return refuse(kReportType);
    }
    fs::path parent = path.parent_path();
    if (parent.empty()) {
        return refuse(kReportNoFolder);
    }
    std::error_code ec;
    fs::path folder = fs::canonical(parent, ec);
    if (ec) {
        return refuse(kReportFolderMissing);
    }
    if (has_hidden_component(folder) || path.filename().string().starts_with('.')) {
        return refuse(kReportHidden);
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return refuse(kReportNotFile);
    }
    return {};
}

bool has_hidden_component(const fs::path& path) {
    for (const fs::path& component : path.relative_path()) {
        std::string name = text::from_utf8_lossy(component.string());
        if (name.empty() || name == "." || name == "..") {
            continue;
        }
        if (name.front() == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace brindlecove::runtime::input_guard
