#pragma once

// Whether the file system an entry lies on keeps owners and modes of its own. FAT, exFAT and NTFS
// drives and SMB shares do not: every entry there shows the owner and the mode that the mount's
// options give them (`uid=`, `gid=`, `umask=`, `fmask=`, `dmask=`), and chmod exits 0 and changes
// nothing. Advice to run chmod there cannot be followed; what can be is a mount with other
// options, or another folder.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecove::support::file_modes {

// A file system that keeps no owners or modes, and where it is mounted.
struct Modeless {
    // The mount's type as the mount table names it: "exfat", "vfat", "cifs", "fuseblk", …
    std::string type;
    // Its mount point; empty when the mount table does not say.
    std::filesystem::path mount;

    bool operator==(const Modeless&) const = default;
};

// Whether a file system of kind `magic` (statfs's f_type), mounted with type `type` (the mount
// table's: "fuseblk", "fuse.exfat", … for a file system served through FUSE), keeps no owners
// or modes.
bool keeps_no_modes(long magic, std::string_view type);

// The file system of the entry open at `fd` (any descriptor of it, O_PATH too) when it keeps no
// owners or modes; none when it keeps them or that cannot be told.
std::optional<Modeless> modeless_at(int fd);

// For tests, which cannot mount a drive: answers modeless_at(fd) through `answer` for the
// object's lifetime (one thread).
class ScopedFileSystems {
  public:
    explicit ScopedFileSystems(std::function<std::optional<Modeless>(int fd)> answer);
    ~ScopedFileSystems();
    ScopedFileSystems(const ScopedFileSystems&) = delete;
    ScopedFileSystems& operator=(const ScopedFileSystems&) = delete;

  private:
    std::function<std::optional<Modeless>(int)> earlier_;
};

// The same for the entry at `path` (not followed when it is a link); none when it cannot be
// reached.
std::optional<Modeless> modeless_at(const std::filesystem::path& path);

// Why chmod cannot put it right there and what can, as a clause: "chmod cannot change modes on
// '/media/usb': its file system (exfat) keeps none of its own; mount it with the options
// uid=1000,gid=1000,umask=077 (or fmask=177,dmask=077), or keep the program's folders on a drive
// that keeps owners and modes". The mount point quoted for the shell.
std::string advice(const Modeless& found, uid_t uid, gid_t gid);

// The mount point named in a line of /proc/self/mountinfo for the device `major`:`minor`, its
// type, and the escapes of the mount table (\040 for a space, …) undone; none when the line is of
// another device or does not parse.
struct MountLine {
    std::filesystem::path mount;
    std::string type;
};
std::optional<MountLine> parse_mount_line(std::string_view line, unsigned major, unsigned minor);

}  // namespace brindlecove::support::file_modes
