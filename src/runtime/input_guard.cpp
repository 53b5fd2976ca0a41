/*
 * Refuses or passes addresses and file paths before other code acts on them, answering a value or
 * a reason. An address is trimmed, parsed and held against the configured server, or against the
 * https rule where none is configured. A file to send travels from open_sent_file, which opens it
 * and judges the descriptor, through open_media, which adds the size limit, to checked_media_file,
 * which keeps only the path. Problems stay structured until media_message turns them into words.
 * Report paths are judged by name and folder, as the file need not exist yet. No state is shared
 * between calls; an open file belongs to its SentFile.
 */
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
constexpr std::string_view kMediaHiddenFile = "the file is a hidden file and cannot be uploaded";
constexpr std::string_view kMediaRead = "could not read the file: ";
constexpr std::string_view kMediaNotFile = "the path is not a file";
// States kMaxMediaBytes in words; a change to that limit has to be made here as well.
constexpr std::string_view kMediaTooLarge = "the file is larger than the 1 GB upload limit";
constexpr std::string_view kReportNul = "the report path must not contain a NUL character";
constexpr std::string_view kReportType = "the report must be saved as a .txt or .log file";
constexpr std::string_view kReportNoFolder = "the report needs a folder";
constexpr std::string_view kReportFolderMissing = "the folder for the report does not exist";
constexpr std::string_view kReportHidden = "the report cannot be saved in or as a hidden item";
constexpr std::string_view kReportNotFile = "the report path exists and is not a regular file";

// Lower case and without the dot, because has_extension lower-cases only the path's side of the
// comparison.
constexpr std::array<std::string_view, 2> kReportExtensions = {"txt", "log"};

// Hosts that name this computer: plain http to them never leaves it.
bool is_loopback_host(std::string_view host) {
    // Exact comparison: the IPv6 loopback matches only in its bracketed form.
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

// Must be called before anything else can overwrite errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// What the picked name is: whether it is itself a link, and whose.
struct PickedName {
    bool link = false;
    bool own_link = false;
};

std::unexpected<SentFileProblem> refuse_file(SentFileRefusal refusal, PickedName picked = {},
                                             std::error_code error = {}) {
    // Positional: after the error come through_link, hidden_file and own_link. hidden_file starts
    // false here, and open_sent_file sets it afterwards for a Hidden refusal.
    return std::unexpected(SentFileProblem{refusal, error, picked.link, false, picked.own_link});
}

// The extension without its dot, when it is valid UTF-8 and, lower-cased, one of `accepted`.
bool has_extension(const fs::path& path, std::span<const std::string_view> accepted) {
    std::string ext = path.extension().string();
    // Below two characters there is no extension to compare: "clip" gives an empty one, "clip."
    // just the dot, and a file named ".txt" counts as all stem and gives an empty one too.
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
    // Two levels are told apart here: a failed lookup was refused above, while a successful one
    // may still hold no address, which check_api_url takes as no server configured.
    return check_api_url(address, std::move(*configured));
}

std::expected<std::string, std::string> check_api_url(
    std::string_view address, const std::optional<std::string>& configured) {
    if (has_nul(address)) {
        return refuse(kUrlNul);
    }
    // A view into the caller's text, so nothing is copied until the answer is built at the end.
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
    // An empty user name is tolerated, but a password counts by its presence.
    if ((parsed->user && !parsed->user->empty()) || parsed->password) {
        return refuse(kUrlCredentials);
    }
    // With a configured server the origin decides alone: the scheme is part of it, so https is not
    // demanded separately, and a differing path does not matter.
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

// Takes ownership of the descriptor; the caller must not close it afterwards.
SentFile::SentFile(int descriptor, fs::path real_path, std::uint64_t size)
    : descriptor_(descriptor), real_path_(std::move(real_path)), size_(size) {}

// Leaves -1 behind, so that the moved-from object's destructor closes nothing and the descriptor
// is closed once.
SentFile::SentFile(SentFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      real_path_(std::move(other.real_path_)),
      size_(other.size_) {}

SentFile& SentFile::operator=(SentFile&& other) noexcept {
    // Without this test a self-move would close the very descriptor it is meant to keep.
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

namespace {

// The path of the file open at `descriptor`, as the system keeps it for the open file.
std::expected<fs::path, std::error_code> path_of_descriptor(int descriptor) {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length < 0) {
            return std::unexpected(last_error());
        }
        // readlink cuts a long target short without an error, so a completely filled buffer may
        // hold only part of the path. A 255-byte path fits the first buffer; one of 256 bytes is
        // read again with 512.
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return fs::path(std::move(target));
        }
        target.resize(target.size() * 2);
    }
}

// Whether the picked name is itself a link, for the refusal's words only: what is judged and
// sent is the open file, whatever the name says now.
PickedName picked_name(const fs::path& given) {
    struct stat info {};
    // A name that can no longer be examined is reported as no link; this changes the wording of a
    // refusal, not its outcome.
    if (::fstatat(AT_FDCWD, given.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode)) {
        return {};
    }
    return PickedName{true, info.st_uid == ::geteuid()};
}

// Whether the name of the file itself begins with a dot while no folder above it does.
bool hidden_name_only(const fs::path& real) {
    // For /home/u/.clip.mp4 this is true; for /home/u/.cache/.clip.mp4 it is false, since a folder
    // above is hidden too.
    const std::string name = real.filename().string();
    return name.starts_with('.') && name != "." && name != ".." &&
           !has_hidden_component(real.parent_path());
}

}  // namespace

std::expected<SentFile, SentFileProblem> open_sent_file(
    const fs::path& path, std::span<const std::string_view> extensions) {
    if (has_nul(path.native())) {
        return refuse_file(SentFileRefusal::Nul);
    }
    // Not blocking: a pipe or a device put under the name must not hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return refuse_file(SentFileRefusal::Missing, {}, last_error());
    }
    auto real = path_of_descriptor(fd);
    struct stat info {};
    // fstat runs only once the path is known, so `info` is filled in only when `examined` is true.
    const bool examined = real && ::fstat(fd, &info) == 0;
    // Kept before the SentFile exists, because later calls, its closing of the descriptor among
    // them, may change errno.
    const std::error_code error = !real      ? real.error()
                                  : examined ? std::error_code()
                                             : last_error();
    // From here `sent` owns the descriptor, and each refusal below closes it by returning.
    SentFile sent(fd, real ? *real : fs::path(),
                  examined ? static_cast<std::uint64_t>(info.st_size) : 0);
    if (!examined) {
        return refuse_file(SentFileRefusal::Unreadable, {}, error);
    }
    // Comes before the type and extension checks, so a folder such as /home/u/.config is refused
    // as Hidden rather than as NotFile.
    if (has_hidden_component(*real)) {
        auto problem = refuse_file(SentFileRefusal::Hidden, picked_name(path));
        problem.error().hidden_file = hidden_name_only(*real);
        return problem;
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse_file(SentFileRefusal::NotFile, picked_name(path));
    }
    // Judged on the real path: a link clip.mp4 that leads to notes.txt is refused.
    if (!has_extension(*real, extensions)) {
        return refuse_file(SentFileRefusal::WrongType, picked_name(path));
    }
    // A regular file: reads from here on may wait as any read of a file does.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return refuse_file(SentFileRefusal::Unreadable, picked_name(path), last_error());
    }
    return sent;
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
            // A dot file in a visible folder is hidden itself: telling of a hidden folder would
            // send the person looking for one that is not there.
            return std::string(problem.hidden_file ? kMediaHiddenFile : kMediaHidden);
        case SentFileRefusal::NotFile:
            return std::string(kMediaNotFile);
        case SentFileRefusal::WrongType:
            return std::string(kMediaType);
    }
    // Reached only by a value outside the enumerators, as each of those returns above.
    return std::string(kMediaNotFile);
}

std::string media_message(const MediaProblem& problem) {
    // An empty `file` is how open_media reports a file over the size limit.
    return problem.file ? media_message(*problem.file) : std::string(kMediaTooLarge);
}

std::expected<SentFile, MediaProblem> open_media(const fs::path& path) {
    auto opened = open_sent_file(path, kMediaExtensions);
    if (!opened) {
        return std::unexpected(MediaProblem{std::move(opened.error())});
    }
    // Strictly greater: 1,000,000,000 bytes pass and 1,000,000,001 do not. The refused file is
    // closed when `opened` goes out of scope.
    if (opened->size() > kMaxMediaBytes) {
        return std::unexpected(MediaProblem{});
    }
    return std::move(*opened);
}

std::expected<fs::path, std::string> checked_media_file(const fs::path& path) {
    auto opened = open_media(path);
    if (!opened) {
        return std::unexpected(media_message(opened.error()));
    }
    // The descriptor closes on return and only the path remains; a caller that has to read the
    // very file judged needs open_media instead.
    return opened->real_path();
}

std::expected<void, std::string> checked_report_path(const fs::path& path) {
    if (has_nul(path.native())) {
        return refuse(kReportNul);
    }
    if (!has_extension(path, kReportExtensions)) {
        return refuse(kReportType);
    }
    fs::path parent = path.parent_path();
    // A bare "report.txt" has no parent and is refused here, rather than being taken as relative
    // to the working directory.
    if (parent.empty()) {
        return refuse(kReportNoFolder);
    }
    std::error_code ec;
    // Resolves links, so a hidden folder behind a visible link is seen below. It needs an existing
    // folder, and any failure to resolve gives the same message.
    fs::path folder = fs::canonical(parent, ec);
    if (ec) {
        return refuse(kReportFolderMissing);
    }
    // The file name is tested separately because only its parent was resolved.
    if (has_hidden_component(folder) || path.filename().string().starts_with('.')) {
        return refuse(kReportHidden);
    }
    struct stat st {};
    // lstat does not follow a link at the final name, so an existing link is refused as not
    // regular. A failing call is no refusal, since a new report has no file yet.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return refuse(kReportNotFile);
    }
    return {};
}

bool has_hidden_component(const fs::path& path) {
    for (const fs::path& component : path.relative_path()) {
        std::string name = text::from_utf8_lossy(component.string());
        // A trailing slash yields an empty component, on which front() would be undefined; "." and
        // ".." are steps, not hidden names. So "../clips/a.mp4" is not hidden, while
        // "/home/u/.config/a.mp4" is.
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
