#pragma once

// A log file per UTC day ("<prefix>.YYYY-MM-DD.<suffix>") in one folder, opened and judged by
// the caller (support::owned_entry) and every file judged by it as every file of ours, of which at
// most a given number are kept: whenever a file is opened the oldest others (by creation time) are
// removed. Every file is opened, judged and removed at the folder's descriptor; only the program's
// own files count and are removed (the user's regular files with no other name), never one it did
// not judge. Not thread-safe; the pipeline holds it behind its mutex.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/owned_entry.hpp"

namespace brindlecove::runtime::logging {

class RollingFile {
  public:
    // Opens (appending) the file of the day of `now` in the open folder `folder` (at `dir`);
    // answers the error text when it cannot, and when what holds the day's name is a symbolic
    // link, not a regular file, another user's file or a file with other hard links, with what
    // puts it right.
    static std::expected<RollingFile, std::string> open(support::owned_entry::Descriptor folder,
                                                        std::filesystem::path dir,
                                                        std::string prefix, std::string suffix,
                                                        std::size_t max_files,
                                                        std::chrono::system_clock::time_point now);

    RollingFile(RollingFile&& other) noexcept;
    RollingFile& operator=(RollingFile&& other) noexcept;
    RollingFile(const RollingFile&) = delete;
    RollingFile& operator=(const RollingFile&) = delete;
    ~RollingFile();

    // Writes the line whole to the file of the day of `now`, switching files at a new day. A
    // line that cannot be written is dropped. When the new day's file cannot be opened the
    // lines go on in the file in use, and the answer is, once, why (for the caller to say).
    std::optional<std::string> write(std::string_view line,
                                     std::chrono::system_clock::time_point now) noexcept;

    // What was narrowed as the day's files were opened (support::owned_entry), since the last
    // call: for the caller to log, once it holds no lock of the file's.
    std::vector<support::owned_entry::Narrowing> take_narrowed() {
        return std::exchange(narrowed_, {});
    }

    // The name of the file for a day: prefix.YYYY-MM-DD.suffix.
    std::string file_name(std::chrono::system_clock::time_point t) const;

  private:
    RollingFile(support::owned_entry::Descriptor folder, std::filesystem::path dir,
                std::string prefix, std::string suffix, std::size_t max_files);
    // Why a day's file cannot be used, and the command that puts it right (empty for none).
    struct DayRefusal {
        std::string what;
        std::string fix;
        std::string text() const { return fix.empty() ? what : what + "; " + fix; }
    };
    std::expected<void, DayRefusal> open_day(std::chrono::system_clock::time_point t);
    void prune(const std::string& keep) const noexcept;

    support::owned_entry::Descriptor folder_;
    std::filesystem::path dir_;
    std::string prefix_;
    std::string suffix_;
    std::size_t max_files_;
    std::string day_;        // YYYY-MM-DD of the open file
    std::string tried_day_;  // the last day whose file was opened, or tried
    int fd_ = -1;
    std::vector<support::owned_entry::Narrowing> narrowed_;
};

}  // namespace brindlecove::runtime::logging
