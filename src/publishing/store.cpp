#include "publishing/store.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "connectors/framework/json_file.hpp"
#include "support/owned_entry.hpp"
#include "support/text.hpp"

namespace brindlecove::publishing::store {

namespace {

namespace fs = std::filesystem;
namespace json_file = connectors::framework::json_file;
using types::PublishJobRecord;
using Jobs = std::vector<PublishJobRecord>;

void sort_newest_first(Jobs& jobs) {
    std::stable_sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) {
        return a.created_at_unix > b.created_at_unix;
    });
}

constexpr std::string_view kReadFailure = "failed to read publish jobs file: ";

// Why the stored jobs could not be read, and whether the file that exists could not be read
// at all (refused by the rule of what is this user's, or kept from the user), as opposed to
// damaged.
struct ReadFailure {
    std::string reason;
    bool refused = false;
};

// The stored jobs, newest first: none for a missing file, the reason for a file that exists
// but cannot be read, parsed or used.
std::expected<Jobs, ReadFailure> read_jobs(const fs::path& data_dir) {
    // Only a file of this user's own: one another user planted is never listed as theirs.
    auto text = support::owned_entry::read_owned_file(data_dir / kJobsFile);
    if (!text) {
        const auto& refusal = text.error();
        // No file, or no directory to hold one (a plain file in its place).
        if (refusal.missing() || refusal.error == std::errc::not_a_directory)
            return Jobs{};
        // Anything else is there and cannot be read: never taken for an empty list.
        return std::unexpected(ReadFailure{refusal.message(), true});
    }
    if (!support::text::is_valid_utf8(*text))
        return std::unexpected(ReadFailure{"the file is not UTF-8 text"});
    auto jobs = parse_jobs(*text);
    if (!jobs)
        return std::unexpected(ReadFailure{std::move(jobs.error())});
    sort_newest_first(*jobs);
    return std::move(*jobs);
}

}  // namespace

std::mutex& jobs_lock() {
    static std::mutex lock;
    return lock;
}

SignInGeneration& generation() {
    static SignInGeneration generation(jobs_lock());
    return generation;
}

std::expected<Jobs, std::string> parse_jobs(std::string_view text) {
    auto jobs = support::json::from_text<Jobs>(text);
    if (!jobs)
        return std::unexpected(jobs.error().to_string());
    return std::move(*jobs);
}

std::expected<Jobs, std::string> load(const fs::path& data_dir) {
    auto jobs = read_jobs(data_dir);
    if (jobs)
        return std::move(*jobs);
    // A file our rule refuses, or one that cannot be opened, is not an empty list: the person's
    // drafts are there, and the refusal says how to use them again.
    if (jobs.error().refused)
        return std::unexpected(std::string(kReadFailure) + jobs.error().reason);
    return Jobs{};
}

std::expected<Jobs, std::string> load_platform(const fs::path& data_dir,
                                               types::PublishPlatform platform) {
    auto jobs = load(data_dir);
    if (jobs)
        std::erase_if(*jobs, [&](const PublishJobRecord& job) { return job.platform != platform; });
    return jobs;
}

std::expected<std::optional<PublishJobRecord>, std::string> get(const fs::path& data_dir,
                                                                std::string_view id) {
    auto jobs = load(data_dir);
    if (!jobs)
        return std::unexpected(std::move(jobs.error()));
    for (auto& job : *jobs) {
        if (job.id == id)
            return std::optional<PublishJobRecord>(std::move(job));
    }
    return std::optional<PublishJobRecord>();
}

std::expected<SignInGeneration::Outcome, std::string> upsert(const fs::path& data_dir,
                                                             std::uint64_t started,
                                                             PublishJobRecord record) {
    std::expected<void, std::string> written;
    const auto outcome = generation().write_in_generation(started, [&] {
        // Under the file's lock, held by the generation's write.
        auto jobs = read_jobs(data_dir);
        if (!jobs) {
            written = std::unexpected(std::string(kReadFailure) + jobs.error().reason);
            return;
        }
        const auto same = std::find_if(jobs->begin(), jobs->end(),
                                       [&](const auto& job) { return job.id == record.id; });
        if (same != jobs->end())
            *same = std::move(record);
        else
            jobs->push_back(std::move(record));
        if (auto saved = json_file::save(data_dir / kJobsFile, *jobs); !saved)
            written = std::unexpected(json_file::describe(
                saved.error(),
                "failed to create cache directory: ", "failed to write publish jobs file: "));
    });
    if (!written)
        return std::unexpected(std::move(written.error()));
    return outcome;
}

std::expected<void, std::string> upsert(const fs::path& data_dir, PublishJobRecord record) {
    auto written = upsert(data_dir, generation().current(), std::move(record));
    if (!written)
        return std::unexpected(std::move(written.error()));
    return {};
}

}  // namespace brindlecove::publishing::store
