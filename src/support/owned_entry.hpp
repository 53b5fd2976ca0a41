#pragma once

// Opening what lies in the program's own folders (data, configuration, cache) so that only what
// is this user's is used. Every folder on the way is opened in turn from the root, each below
// the descriptor of the one above it, and judged on what was opened, never looked up again by
// name:
//
// - every folder above the entry's own folder must belong to this user or to root, and others
//   may write to it only when it has the sticky bit (as /tmp): else another user could rename a
//   folder of ours away and put their own in its place. Symbolic links on that way are followed,
//   and the folders they lead through are judged the same;
// - the entry's own folder and the entry itself must be this user's, writable by no one else,
//   and not symbolic links: what another user planted there while a folder was open to them
//   stays theirs even once the folder is narrowed.
//
// The reasons use private_path's words ("a symbolic link, not a folder", "it belongs to another
// user", "other users can write to it", …).

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace brindlecove::support::owned_entry {

// An open descriptor, closed when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// Why an entry was not opened.
struct Refusal {
    // The entry asked for (a refused folder above it is named in `reason`).
    std::filesystem::path entry;
    std::string reason;
    // The system's error; `operation_not_permitted` for an entry or folder that is not ours.
    std::error_code error;
    // Whether the entry itself is at fault (not ours, a link): removing it puts things right.
    bool remove_it = false;

    // The entry, or a folder on its way, does not exist.
    bool missing() const;
    // "could not use {entry}: {reason}", followed by "; remove it" when `remove_it`.
    std::string message() const;
};

// The folder `dir`, opened (O_RDONLY | O_DIRECTORY) and judged as above.
std::expected<Descriptor, Refusal> open_folder(const std::filesystem::path& dir);

// The folder `dir`, made with mode 0700 when it is missing (with any missing folder above it,
// once the folders that exist above it have passed), then opened as open_folder does.
std::expected<Descriptor, Refusal> make_folder(const std::filesystem::path& dir);

// The regular file `file`, opened for reading without blocking (a FIFO is never waited on) and
// judged as above.
std::expected<Descriptor, Refusal> open_file(const std::filesystem::path& file);

// The whole content of open_file(file).
std::expected<std::string, Refusal> read_file(const std::filesystem::path& file);

}  // namespace brindlecove::support::owned_entry
