// The editors' compile database (editor/compile_commands.json in the build folder): every source
// of the program, its tools and its tests has an entry of its own, a batched one included, with
// the command of the batch that compiles it.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

#ifdef BRINDLECOVE_COMPILE_DATABASE

// The entries by source file, each source's argument lists in the database's order.
std::map<std::string, std::vector<std::vector<std::string>>> read_database() {
    std::ifstream in(BRINDLECOVE_COMPILE_DATABASE);
    EXPECT_TRUE(in.good()) << "no compile database at " << BRINDLECOVE_COMPILE_DATABASE;
    const auto entries = nlohmann::json::parse(in, nullptr, false);
    std::map<std::string, std::vector<std::vector<std::string>>> by_file;
    if (!entries.is_array()) {
        ADD_FAILURE() << BRINDLECOVE_COMPILE_DATABASE << " is not a list of entries";
        return by_file;
    }
    for (const auto& entry : entries)
        by_file[fs::path(entry.at("file").get<std::string>()).lexically_normal().string()]
            .push_back(entry.at("arguments").get<std::vector<std::string>>());
    return by_file;
}

TEST(CompileDatabase, NamesEverySourceOfTheProgramToolsAndTests) {
    const auto by_file = read_database();
    const fs::path root = BRINDLECOVE_SOURCE_DIR;
    std::vector<std::string> missing;
    for (const char* folder : {"src", "tools", "tests"}) {
        for (const auto& item : fs::recursive_directory_iterator(root / folder)) {
            const auto path = item.path().lexically_normal();
            if (!item.is_regular_file() || path.extension() != ".cpp")
                continue;
            const auto relative = path.lexically_relative(root).generic_string();
            // The fuzz targets are compiled by the fuzz tree alone (its own database); the
            // precompiled headers' host only where headers are precompiled.
            if (relative.starts_with("tests/fuzz/") || relative == "tests/pch_host.cpp")
                continue;
            if (!by_file.contains(path.string()))
                missing.push_back(relative);
        }
    }
    EXPECT_TRUE(missing.empty()) << "no entry for " << ::testing::PrintToString(missing);
}

TEST(CompileDatabase, ABatchedSourceHasTheBatchCommandWithItselfAsTheInput) {
    const auto by_file = read_database();
    const fs::path root = BRINDLECOVE_SOURCE_DIR;
    const struct {
        const char* source;  // batched in the core and in the test support
        const char* include_folder;
    } cases[] = {
        {"src/connectors/x/flow.cpp", "src"},
        {"src/support/http.cpp", "src"},
        {"tests/testing/fake_clock.cpp", "tests"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto source = (root / c.source).lexically_normal().string();
        const auto found = by_file.find(source);
        ASSERT_NE(found, by_file.end());
        ASSERT_EQ(found->second.size(), 1U);
        const auto& arguments = found->second.front();
        const auto input = std::find(arguments.begin(), arguments.end(), "-c");
        ASSERT_NE(input, arguments.end());
        ASSERT_NE(input + 1, arguments.end());
        EXPECT_EQ(input[1], source);
        // The batch's own flags: its include folder and the language level of the build.
        EXPECT_NE(std::find(arguments.begin(), arguments.end(),
                            "-I" + (root / c.include_folder).string()),
                  arguments.end());
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), "-std=c++23"), arguments.end());
        // The batch itself is no longer an input.
        for (const auto& argument : arguments) {
            if (argument.ends_with(".cpp")) {
                EXPECT_EQ(argument, source);
            }
        }
    }
}

#else

TEST(CompileDatabase, NamesEverySourceOfTheProgramToolsAndTests) {
    GTEST_SKIP() << "this build folder writes no compile database (CMAKE_EXPORT_COMPILE_COMMANDS)";
}

#endif

}  // namespace
