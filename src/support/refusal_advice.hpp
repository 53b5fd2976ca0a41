#pragma once

// What a refusal of the trust rule (support/owned_entry.hpp) advises, besides its texts: where a
// move aside puts what it moves, and which names it leaves. Nothing of the program uses an entry
// of such a name, and the look over its folders passes them by: what the person moved aside as
// advised is neither refused nor advised again.

#include <filesystem>
#include <functional>
#include <string_view>

namespace brindlecove::support::owned_entry {

// The ending of every name a move aside advises.
inline constexpr std::string_view kAsideEnding = ".old";

// Whether `name` (one step of a path) is one a move aside leaves: it ends in ".old".
bool is_aside_name(std::string_view name);

// Where a move aside of `path` puts it: `<path>.old`, else `<path>.2.old`, `<path>.3.old`, … the
// first that names nothing at all now (no entry, no link, dangling or not).
std::filesystem::path aside_of(const std::filesystem::path& path);

// For tests, which cannot mount a file system that refuses root: answers whether the folder an
// entry lies in may refuse root (NFS's root squashing) through `answer` for the object's lifetime
// (one thread).
class ScopedRootRefusal {
  public:
    explicit ScopedRootRefusal(std::function<bool(const std::filesystem::path& folder)> answer);
    ~ScopedRootRefusal();
    ScopedRootRefusal(const ScopedRootRefusal&) = delete;
    ScopedRootRefusal& operator=(const ScopedRootRefusal&) = delete;

  private:
    std::function<bool(const std::filesystem::path&)> earlier_;
};

}  // namespace brindlecove::support::owned_entry
