#pragma once

// A fresh folder under /tmp for one test, removed with everything in it when the test ends.

#include <filesystem>
#include <string>

namespace brindlecove::testing {

class TempDir {
  public:
    // The folder is /tmp/<name>-XXXXXX; a failure to make it fails the test.
    explicit TempDir(const std::string& name = "brindlecove-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace brindlecove::testing
