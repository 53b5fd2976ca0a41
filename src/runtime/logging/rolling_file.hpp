#pragma once

// A log file per UTC day ("<prefix>.YYYY-MM-DD.<suffix>") in one directory, of which at most a
// given number are kept: whenever a file is opened the oldest others (by creation time) are
// removed. Not thread-safe; the pipeline holds it behind its mutex.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brindlecove::runtime::logging {

class RollingFile {
  public:
    // Opens (appending) the file of the day of `now`; answers the error text when it cannot,
    // and when what holds the day's name is a symbolic link, not a regular file, another user's
    // file or a file with other hard links.
    static std::expected<RollingFile, std::string> open(std::filesystem::path dir,
                                                        std::string prefix, std::string suffix,
                                                        std::size_t max_files,
                                                        std::chrono::system_clock::time_point now);

    RollingFile(RollingFile&& other) noexcept;
    RollingFile& operator=(RollingFile&& other) noexcept;
    RollingFile(const RollingFile&) = delete;
    RollingFile& operator=(const RollingFile&) = delete;
    ~RollingFile();

    // Writes the line whole to the file of the day of `now`, switching files at a new day. A
    // line that cannot be written is dropped.
    void write(std::string_view line, std::chrono::system_clock::time_point now) noexcept;

    // The name of the file for a day: prefix.YYYY-MM-DD.suffix.
    std::string file_name(std::chrono::system_clock::time_point t) const;

  private:
    RollingFile(std::filesystem::path dir, std::string prefix, std::string suffix,
                std::size_t max_files);
    std::expected<void, std::string> open_day(std::chrono::system_clock::time_point t);
    void prune(const std::string& keep) const noexcept;

    std::filesystem::path dir_;
    std::string prefix_;
    std::string suffix_;
    std::size_t max_files_;
    std::string day_;  // YYYY-MM-DD of the open file
    int fd_ = -1;
};

}  // namespace brindlecove::runtime::logging
