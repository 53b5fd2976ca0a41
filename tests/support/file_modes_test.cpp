// Telling a drive that keeps no owners or modes (FAT, exFAT, NTFS, SMB), where chmod changes
// nothing, from one that keeps them; and the advice that works there instead.

#include "support/file_modes.hpp"

#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace brindlecove::support::file_modes {
namespace {

TEST(FileModes, TheFileSystemsThatKeepNoModes) {
    struct Case {
        long magic;
        const char* type;
        bool modeless;
    };
    const Case cases[] = {
        {0x4d44, "vfat", true},
        {0x4d44, "msdos", true},
        {0x2011bab0, "exfat", true},
        {0x7366746e, "ntfs3", true},
        {static_cast<long>(0xff534d42), "cifs", true},
        {static_cast<long>(0xfe534d42), "smb3", true},
        // Through FUSE, the mount's type tells: a drive's driver (ntfs-3g, exfat-fuse) keeps no
        // modes, a network one like sshfs keeps the server's.
        {0x65735546, "fuseblk", true},
        {0x65735546, "fuse.exfat", true},
        {0x65735546, "fuse.sshfs", false},
        {0x65735546, "", false},
        {0xef53, "ext4", false},
        {0x01021994, "tmpfs", false},
        {0x9123683e, "btrfs", false},
        {0x58465342, "xfs", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keeps_no_modes(c.magic, c.type), c.modeless) << c.type << " " << c.magic;
}

TEST(FileModes, AMountTableLineNamesItsMountPointAndType) {
    struct Case {
        const char* line;
        unsigned minor;
        std::optional<MountLine> read;
    };
    const Case cases[] = {
        {"36 35 8:1 / /media/ann/USB\\040STICK rw,nosuid shared:1 - exfat /dev/sdb1 rw,uid=1000", 1,
         MountLine{"/media/ann/USB STICK", "exfat"}},
        // No optional fields, several of them, a tab and a backslash in the mount point.
        {"22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw", 1, MountLine{"/", "ext4"}},
        {"40 22 8:1 /sub /mnt/a\\011b\\134c rw shared:5 master:2 - vfat /dev/sdc1 rw", 1,
         MountLine{"/mnt/a\tb\\c", "vfat"}},
        // Another device, a line cut short, an escape cut short.
        {"36 35 8:1 / /media/usb rw - exfat /dev/sdb1 rw", 2, std::nullopt},
        {"36 35 8:1 / /media/usb rw", 1, std::nullopt},
        {"36 35 8:1", 1, std::nullopt},
        {"36 35 8:1 / /mnt/x\\04 rw - exfat /dev/sdb1 rw", 1, MountLine{"/mnt/x\\04", "exfat"}},
    };
    for (const Case& c : cases) {
        const auto read = parse_mount_line(c.line, 8, c.minor);
        ASSERT_EQ(read.has_value(), c.read.has_value()) << c.line;
        if (read) {
            EXPECT_EQ(read->mount, c.read->mount) << c.line;
            EXPECT_EQ(read->type, c.read->type) << c.line;
        }
    }
}

TEST(FileModes, AnOrdinaryFolderKeepsModes) {
    testing::TempDir dir{"bcv-file-modes"};
    EXPECT_EQ(modeless_at(dir.path()), std::nullopt);
    EXPECT_EQ(modeless_at(dir / "missing"), std::nullopt);
}

TEST(FileModes, TheAdviceNamesTheMountOptionsAndTheDriveQuoted) {
    EXPECT_EQ(advice(Modeless{"exfat", "/media/ann/USB STICK"}, 1000, 1001),
              "chmod cannot change modes on '/media/ann/USB STICK': its file system (exfat) keeps "
              "none of its own; mount it with the options uid=1000,gid=1001,umask=077 (or "
              "fmask=177,dmask=077), or keep the program's folders on a drive that keeps owners "
              "and modes");
    EXPECT_TRUE(advice(Modeless{"", {}}, 1000, 1000)
                    .starts_with("chmod cannot change modes on this drive: its file system keeps "
                                 "none of its own;"));
}

}  // namespace
}  // namespace brindlecove::support::file_modes
