/*
 * Makes a uniquely named folder with mkdtemp and deletes it recursively on destruction; an empty
 * path_ records that creation failed, so there is nothing to remove.
 */
#include "testing/temp_dir.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <system_error>

namespace brindlecove::testing {

TempDir::TempDir(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
    else
        ADD_FAILURE() << "could not make a folder " << pattern;
}

TempDir::~TempDir() {
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace brindlecove::testing
