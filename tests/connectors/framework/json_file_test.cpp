// The connectors' JSON files are read only when they are the person's own: a file another user
// planted in the data folder, or a link to a file elsewhere, reads as nothing, and the checked
// read answers it as refused, naming the file, where a missing file is none.

#include "connectors/framework/json_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::framework::json_file {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;

TEST(JsonFile, OnlyAFileOfOursIsRead) {
    const TempDir temp("bcv-json-file");
    const fs::path data = temp / "data";
    const fs::path file = data / "x_cache.json";
    const std::string text = R"({"planted":true})";
    struct Case {
        std::string name;
        bool needs_root;
        std::function<void()> plant;
        bool read;
        bool refused;
    };
    const auto put = [&](const fs::path& at, mode_t mode) {
        fs::create_directories(at.parent_path());
        std::ofstream(at) << text;
        ASSERT_EQ(::chmod(at.c_str(), mode), 0);
    };
    const std::vector<Case> cases = {
        {"ours", false, [&] { put(file, 0600); }, true, false},
        {"missing", false, [&] { fs::create_directories(data); }, false, false},
        {"ours, open to everyone", false, [&] { put(file, 0666); }, false, true},
        {"the user's own link to a file of theirs", false,
         [&] {
             put(temp / "elsewhere.json", 0600);
             fs::create_directories(data);
             fs::create_symlink(temp / "elsewhere.json", file);
         },
         true, false},
        {"another user's link to a file elsewhere", true,
         [&] {
             put(temp / "elsewhere.json", 0600);
             fs::create_directories(data);
             fs::create_symlink(temp / "elsewhere.json", file);
             ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
         },
         false, true},
        {"another user's", true,
         [&] {
             put(file, 0644);
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         },
         false, true},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        c.plant();
        const auto read = read_text(file);
        EXPECT_EQ(read.has_value(), c.read);
        if (read) {
            EXPECT_EQ(*read, text);
        }
        const auto checked = read_checked(file);
        ASSERT_EQ(!checked, c.refused);
        if (!checked) {
            EXPECT_TRUE(checked.error().starts_with("could not use '" + file.string() + "': "))
                << checked.error();
            EXPECT_EQ(refusal(file), checked.error());
        } else {
            EXPECT_EQ(*checked, read);
            EXPECT_EQ(refusal(file), std::nullopt);
        }
    }
}

}  // namespace
}  // namespace brindlecove::connectors::framework::json_file
