// Every request to Brindlecove Cloud gets its headers from the one product-cloud client: no
// other source file of the program writes the application-version header's name (compared
// without regard to case, as header names are).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "connectors/framework/cloud_client.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::framework::cloud_client {
namespace {

namespace fs = std::filesystem;

TEST(CloudClient, IsTheOnlyWriterOfTheCloudHeader) {
    const std::string quoted =
        support::text::to_lower_ascii("\"" + std::string(kAppVersionHeader) + "\"");
    const fs::path src = fs::path(BRINDLECOVE_SOURCE_DIR) / "src";
    std::vector<std::string> writers;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp"))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        ASSERT_TRUE(in.good()) << entry.path();
        const std::string code = support::text::to_lower_ascii(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        if (code.find(quoted) != std::string::npos)
            writers.push_back(fs::relative(entry.path(), src).string());
    }
    EXPECT_THAT(writers, ::testing::ElementsAre("connectors/framework/cloud_client.hpp"));
}

}  // namespace
}  // namespace brindlecove::connectors::framework::cloud_client
