#include "support/private_path.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brindlecove::support::private_path {

namespace {

// The refused folders' texts made in this process, with their refusals: a handful at most (the
// data, settings, log and cache folders), each kept once.
struct Kept {
    std::mutex mutex;
    std::vector<std::pair<std::string, owned_entry::Refusal>> refusals;
};

Kept& kept() {
    static Kept instance;
    return instance;
}

constexpr std::size_t kMaxKept = 64;

}  // namespace

std::optional<FileRefusal> file_refusal(const struct stat& info) {
    using owned_entry::Found;
    if (!S_ISREG(info.st_mode))
        return FileRefusal{Found::not_regular_file, "not a regular file"};
    if (info.st_uid != ::geteuid())
        return FileRefusal{Found::another_user, "it belongs to another user"};
    // A second name for the file may live anywhere on the file system: what is written here
    // would land in that file as well.
    if (info.st_nlink > 1)
        return FileRefusal{Found::hard_link, "it has other hard links"};
    if (owned_entry::others_can_write(info))
        return FileRefusal{Found::others_can_write, "other users can write to it"};
    return std::nullopt;
}

std::string refused_folder(std::string_view what, const owned_entry::Refusal& refusal) {
    std::string text = fmt::format("could not use the {} directory {}: {}", what,
                                   owned_entry::shell_quoted(refusal.entry), refusal.explanation());
    Kept& all = kept();
    const std::lock_guard lock(all.mutex);
    const auto same = [&](const auto& item) { return item.first == text; };
    if (std::none_of(all.refusals.begin(), all.refusals.end(), same)) {
        if (all.refusals.size() >= kMaxKept)
            all.refusals.erase(all.refusals.begin());
        all.refusals.emplace_back(text, refusal);
    }
    return text;
}

std::optional<owned_entry::Refusal> folder_refusal(std::string_view error) {
    Kept& all = kept();
    const std::lock_guard lock(all.mutex);
    for (const auto& [text, refusal] : all.refusals)
        if (text == error)
            return refusal;
    return std::nullopt;
}

bool is_refused_folder(std::string_view error) {
    return folder_refusal(error).has_value();
}

}  // namespace brindlecove::support::private_path
