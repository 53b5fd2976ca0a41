#include "support/file_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <fstream>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "support/owned_entry.hpp"

namespace brindlecove::support::file_modes {

namespace {

namespace fs = std::filesystem;

// statfs's f_type of the file systems that keep no owners or modes of their own (linux/magic.h
// and the drivers' own headers).
constexpr std::array<long, 7> kModeless = {
    0x4d44,                         // FAT (msdos, vfat)
    0x2011bab0,                     // exFAT
    0x5346544e,                     // NTFS (the old driver)
    0x7366746e,                     // NTFS (ntfs3)
    0x517b,                         // SMB
    static_cast<long>(0xff534d42),  // CIFS
    static_cast<long>(0xfe534d42),  // SMB2 and later
};
constexpr long kFuse = 0x65735546;

// The FUSE file systems of drives that keep no owners or modes (ntfs-3g and exfat-fuse mount
// as "fuseblk", or with their own subtype).
constexpr std::array<std::string_view, 5> kModelessFuse = {"fuseblk", "fuse.exfat", "fuse.ntfs",
                                                           "fuse.ntfs-3g", "fuseblk.exfat"};

// The next field of a mount table line, separated by one space.
std::string_view next_field(std::string_view& rest) {
    const auto end = rest.find(' ');
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

// The mount table's escapes (an octal \ooo for a space, a tab, a line feed and the backslash).
std::string unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            unsigned value = 0;
            const auto [end, error] =
                std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
            if (error == std::errc() && end == field.data() + i + 4 && value < 256) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool within(const fs::path& path, const fs::path& folder) {
    auto step = path.begin();
    for (const fs::path& part : folder) {
        if (part.empty())
            continue;
        if (step == path.end() || *step != part)
            return false;
        ++step;
    }
    return true;
}

// The mount of device `dev` that holds `real`: the longest mount point of that device that
// `real` lies in (a device mounted twice, or bound, has several).
std::optional<MountLine> mount_of(dev_t dev, const fs::path& real) {
    std::ifstream table("/proc/self/mountinfo");
    std::optional<MountLine> best;
    std::string line;
    while (std::getline(table, line)) {
        auto found = parse_mount_line(line, ::major(dev), ::minor(dev));
        if (!found || (!real.empty() && !within(real, found->mount)))
            continue;
        if (!best || found->mount.native().size() > best->mount.native().size())
            best = std::move(found);
    }
    return best;
}

std::function<std::optional<Modeless>(int)>& seam_cell() {
    static std::function<std::optional<Modeless>(int)> seam;
    return seam;
}

}  // namespace

ScopedFileSystems::ScopedFileSystems(std::function<std::optional<Modeless>(int fd)> answer)
    : earlier_(std::exchange(seam_cell(), std::move(answer))) {}

ScopedFileSystems::~ScopedFileSystems() {
    seam_cell() = std::move(earlier_);
}

bool keeps_no_modes(long magic, std::string_view type) {
    for (const long modeless : kModeless)
        if (magic == modeless)
            return true;
    if (magic != kFuse)
        return false;
    for (const std::string_view modeless : kModelessFuse)
        if (type == modeless)
            return true;
    return false;
}

std::optional<MountLine> parse_mount_line(std::string_view line, unsigned major, unsigned minor) {
    std::string_view rest = line;
    (void)next_field(rest);  // mount id
    (void)next_field(rest);  // parent id
    const std::string_view device = next_field(rest);
    (void)next_field(rest);  // root of the mount within its file system
    const std::string_view mount = next_field(rest);
    if (device != fmt::format("{}:{}", major, minor) || mount.empty())
        return std::nullopt;
    const auto separator = rest.find(" - ");
    if (separator == std::string_view::npos)
        return std::nullopt;
    rest = rest.substr(separator + 3);
    const std::string_view type = next_field(rest);
    if (type.empty())
        return std::nullopt;
    return MountLine{fs::path(unescaped(mount)), std::string(type)};
}

std::optional<Modeless> modeless_at(int fd) {
    if (const auto& seam = seam_cell(); seam)
        return seam(fd);
    struct statfs system {};
    struct stat info {};
    if (::fstatfs(fd, &system) != 0 || ::fstat(fd, &info) != 0)
        return std::nullopt;
    const auto magic = static_cast<long>(system.f_type);
    // Only FUSE needs the mount table to tell; any other kind is told by its magic alone.
    if (magic != kFuse && !keeps_no_modes(magic, {}))
        return std::nullopt;
    std::error_code ec;
    const fs::path real = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
    const std::optional<MountLine> mount = mount_of(info.st_dev, ec ? fs::path() : real);
    if (!keeps_no_modes(magic, mount ? std::string_view(mount->type) : std::string_view()))
        return std::nullopt;
    if (!mount)
        return Modeless{magic == kFuse ? "fuse" : "", {}};
    return Modeless{mount->type, mount->mount};
}

std::optional<Modeless> modeless_at(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto found = modeless_at(fd);
    ::close(fd);
    return found;
}

std::string advice(const Modeless& found, uid_t uid, gid_t gid) {
    const std::string where =
        found.mount.empty() ? std::string("this drive") : owned_entry::shell_quoted(found.mount);
    const std::string kind = found.type.empty() ? std::string() : fmt::format(" ({})", found.type);
    return fmt::format(
        "chmod cannot change modes on {}: its file system{} keeps none of its own; "
        "mount it with the options uid={},gid={},umask=077 (or "
        "fmask=177,dmask=077), or keep the program's folders on a drive that keeps "
        "owners and modes",
        where, kind, uid, gid);
}

}  // namespace brindlecove::support::file_modes
