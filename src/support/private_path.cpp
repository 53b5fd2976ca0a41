#include "support/private_path.hpp"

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
