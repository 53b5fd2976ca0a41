#include "runtime/folder_trust.hpp"

#include <sys/stat.h>

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "runtime/logging/log.hpp"

namespace brindlecove::runtime::folder_trust {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "brindlecove_desktop_lib::folders";

std::mutex& kept_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& kept() {
    static std::vector<std::string> messages;
    return messages;
}

bool is_mode_refusal(const support::owned_entry::Refusal& refusal) {
    return refusal.fix.command == support::owned_entry::Command::chmod_go_w && !refusal.fix.sudo;
}

bool is_ownership_refusal(const support::owned_entry::Refusal& refusal) {
    return refusal.fix.command == support::owned_entry::Command::chown_to_user;
}

}  // namespace

void log_narrowing() {
    support::owned_entry::set_narrowed_observer(log_narrowed);
}

void log_narrowed(const fs::path& entry, mode_t before, mode_t after) {
    const bool group_wrote = (before & S_IWGRP) != 0 && (after & S_IWGRP) == 0;
    logging::info(kTarget,
                  fmt::format("narrowed {} from {:04o} to {:04o}: {}what the program "
                              "keeps is its owner's alone",
                              entry.string(), before, after,
                              group_wrote ? "only its owner's group could write to it, and " : ""));
}

std::vector<support::owned_entry::Refusal> scan_at_start(std::span<const Folder> folders) {
    constexpr std::string_view kNotOurs[] = {"webkit"};
    std::vector<support::owned_entry::Refusal> all;
    for (const Folder& folder : folders) {
        auto found = support::owned_entry::scan(folder.path, folder.owners, kNotOurs);
        std::size_t modes = 0;
        std::size_t owners = 0;
        for (const auto& refusal : found) {
            logging::warn(kTarget, refusal.message());
            modes += is_mode_refusal(refusal) ? 1 : 0;
            owners += is_ownership_refusal(refusal) ? 1 : 0;
        }
        if (modes > 1)
            logging::warn(kTarget, fmt::format("all of them at once: chmod -R go-w {}",
                                               folder.path.string()));
        if (owners > 1)
            logging::warn(kTarget,
                          fmt::format("all of them at once, if they are copies of yours: {}",
                                      support::owned_entry::command_text(
                                          support::owned_entry::ownership_fix(folder.path))));
        all.insert(all.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    }
    std::vector<std::string> messages;
    for (const auto& refusal : all)
        messages.push_back(refusal.message());
    const std::lock_guard lock(kept_mutex());
    kept() = std::move(messages);
    return all;
}

std::vector<std::string> start_refusals() {
    const std::lock_guard lock(kept_mutex());
    return kept();
}

}  // namespace brindlecove::runtime::folder_trust
