#include "runtime/input_guard.hpp"

#include <sys/stat.h>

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
constexpr std::string_view kReportNul = "the report path must not contain a NUL character";
constexpr std::string_view kReportType = "the report must be saved as a .txt or .log file";
constexpr std::string_view kReportNoFolder = "the report needs a folder";
constexpr std::string_view kReportFolderMissing = "the folder for the report does not exist";
constexpr std::string_view kReportHidden = "the report cannot be saved in or as a hidden item";
constexpr std::string_view kReportNotFile = "the report path exists and is not a regular file";

constexpr std::array<std::string_view, 6> kMediaExtensions = {"jpg",  "jpeg", "png",
                                                              "webp", "mp4",  "mov"};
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

// The extension without its dot, when it is valid UTF-8 and, lower-cased, one of `accepted`.
template <std::size_t N>
bool has_extension(const fs::path& path, const std::array<std::string_view, N>& accepted) {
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

std::expected<fs::path, std::string> checked_media_file(const fs::path& path) {
    if (has_nul(path.native())) {
        return refuse(kMediaNul);
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) {
        return std::unexpected(std::string(kMediaOpen) + ec.message());
    }
    if (!has_extension(canonical, kMediaExtensions)) {
        return refuse(kMediaType);
    }
    if (has_hidden_component(canonical)) {
        return refuse(kMediaHidden);
    }
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0) {
        return std::unexpected(std::string(kMediaRead) +
                               std::error_code(errno, std::system_category()).message());
    }
    if (!S_ISREG(st.st_mode)) {
        return refuse(kMediaNotFile);
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxMediaBytes) {
        return refuse(kMediaTooLarge);
    }
    return canonical;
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
