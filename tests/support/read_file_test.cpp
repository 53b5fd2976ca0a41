// Reading a whole file: its exact bytes, or the system's error for anything that is not a
// regular file that can be read.

#include "support/read_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace brindlecove::support {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;

TEST(ReadFile, AnswersTheBytesOfARegularFile) {
    const TempDir dir("bcv-read-file");
    const std::string contents[] = {
        "", std::string("a\0b\r\n\xff", 6), std::string(100'000, 'x'),  // more than one read
    };
    for (const std::string& content : contents) {
        std::ofstream(dir / "file", std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(read_file(dir / "file"), content) << content.size();
    }

    // A link is followed to its file.
    fs::create_symlink(dir / "file", dir / "link");
    EXPECT_EQ(read_file(dir / "link"), contents[2]);
}

TEST(ReadFile, AnythingElseAnswersItsErrorWithoutThrowing) {
    const TempDir dir("bcv-read-file");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "missing", dir / "dangling");
    std::ofstream(dir / "file") << "x";

    const struct {
        fs::path path;
        std::errc error;
    } cases[] = {
        {dir / "missing", std::errc::no_such_file_or_directory},
        {dir / "dangling", std::errc::no_such_file_or_directory},
        {dir / "folder", std::errc::is_a_directory},
        {dir / "fifo", std::errc::invalid_argument},  // not waited on for a writer
        {dir / "file" / "below", std::errc::not_a_directory},
    };
    for (const auto& c : cases) {
        const auto read = read_file(c.path);
        ASSERT_FALSE(read) << c.path;
        EXPECT_TRUE(read.error() == c.error) << c.path << ": " << read.error().message();
    }
}

}  // namespace
}  // namespace brindlecove::support
