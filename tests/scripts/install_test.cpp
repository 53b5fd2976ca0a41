// Installing a test tree: its program links the tree's shared, sanitized libraries, so the
// install is refused before anything is copied, with a message that names the preset to install.

#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace {

TEST(Install, ATestTreeIsRefusedWithTheReleasePresetNamed) {
    const brindlecove::testing::TempDir prefix("brindlecove-install");
    const std::string command = "cmake --install '" BRINDLECOVE_BINARY_DIR "' --prefix '" +
                                prefix.path().string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        output += buffer.data();
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_NE(WEXITSTATUS(status), 0) << output;
    // CMake folds the message's lines: compare it with its white space folded.
    std::string folded;
    for (const char c : output)
        if (!std::isspace(static_cast<unsigned char>(c)) ||
            (!folded.empty() && folded.back() != ' '))
            folded += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    EXPECT_NE(folded.find("install the release preset instead"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::is_empty(prefix.path())) << output;
}

}  // namespace
