// The start-up look over the program's folders names every refused entry at once, each with its
// fix and, where several share one, the one command for them all; what it narrows is logged.

#include "runtime/folder_trust.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::runtime::folder_trust {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::LogCapture;
using brindlecove::testing::TempDir;

void put(const fs::path& file, mode_t mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

TEST(FolderTrust, EveryRefusedEntryIsNamedAtOnceWithTheCommandForAll) {
    const support::owned_entry::ScopedGroupLookup groups([](gid_t group, uid_t) {
        return group != ::getegid();  // the user's own group is private, any other shared
    });
    LogCapture::get().take();
    log_narrowing();
    const TempDir temp("bcv-folder-trust");
    const fs::path data = fs::canonical(temp.path()) / "data";
    fs::create_directories(data);
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    put(data / "publishing_jobs.json", 0666);
    put(data / "identity_map.json", 0666);
    put(data / "youtube_cache.json", 0664);  // the user's private group: narrowed
    put(data / "webkit" / "cookies", 0666);  // WebKit's own: not looked at
    const bool root = ::geteuid() == 0;
    if (root) {
        put(data / "x_cache.json", 0600);
        put(data / "tiktok_cache.json", 0600);
        ASSERT_EQ(::chown((data / "x_cache.json").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown((data / "tiktok_cache.json").c_str(), 65534, 65534), 0);
    }

    const std::vector<Folder> folders = {{data}};
    const auto refused = scan_at_start(folders);
    EXPECT_EQ(refused.size(), root ? 4u : 2u);
    EXPECT_EQ(start_refusals().size(), refused.size());
    const std::string log = LogCapture::get().take();
    // The log keeps each record on one line: the line break before the command is escaped.
    for (const char* name : {"publishing_jobs.json", "identity_map.json"}) {
        EXPECT_NE(log.find(fmt::format("could not use '{0}': other users can write to it; to take "
                                       "their write access away, run:\\nchmod go-w '{0}'",
                                       (data / name).string())),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(log.find("all of them at once: chmod -R go-w " + data.string()), std::string::npos)
        << log;
    // Another user's files are theirs to keep: never adopted, not even all at once.
    EXPECT_EQ(log.find("chown"), std::string::npos) << log;
    EXPECT_NE(log.find(fmt::format("narrowed {} from 0664 to 0600",
                                   (data / "youtube_cache.json").string())),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("cookies"), std::string::npos) << log;
    support::owned_entry::set_narrowed_observer(nullptr);
}

}  // namespace
}  // namespace brindlecove::runtime::folder_trust
