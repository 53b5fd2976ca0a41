/*
 * Keeps a small JSON file in the data directory that maps each provider to the account id paired
 * with it. The recording functions filter by provider, identity type and blank id, then meet in
 * write_pairing, which reads the map, changes one entry and writes it all back. That cycle,
 * clearing and lookup run under map_lock(), while read_map, read_map_checked and write_map take no
 * lock themselves. Failures to record or clear are logged and not returned. cache_account_ids is
 * separate: it asks a connector's cache reader and leaves the map alone.
 */
#include "cloud/identity_map.hpp"

#include <system_error>

#include <fmt/format.h>

#include "connectors/framework/json_file.hpp"
#include "runtime/logging/log.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace brindlecove::cloud::identity_map {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "brindlecove_desktop_lib::migration::identity_map";

namespace messages {
constexpr std::string_view kCreateDirFailed = "failed to create the app data directory: ";
constexpr std::string_view kWriteFailed = "failed to write the identity map: ";
constexpr std::string_view kRecordFailed = "could not record the cloud identity pairing: {}";
constexpr std::string_view kClearFailed = "could not clear the cloud identity pairing: {}";
}  // namespace messages

// Whether the cloud can refresh the accounts of `provider`; only these are ever recorded. The
// assembly names them from the connectors' registrations (runtime::Services::paired_providers).
bool is_paired_provider(std::string_view provider) {
    // With no set at all every provider counts as paired; an empty set pairs none.
    const auto& paired = runtime::services()->paired_providers;
    return !paired || paired->contains(provider);
}

}  // namespace

// A provider without an entry accepts every identity type; one with an entry accepts only an exact
// match.
bool pairs_identity_type(std::string_view provider, std::string_view identity_type) {
    const auto& types = runtime::services()->paired_identity_types;
    const auto paired = types.find(provider);
    return paired == types.end() || paired->second == identity_type;
}

// Not recursive: a caller that holds it must not call the record functions, clear_provider or the
// lookups, which lock it themselves.
std::mutex& map_lock() {
    static std::mutex lock;
    return lock;
}

connectors::framework::SignInGeneration& pairing_generation() {
    // A mutex apart from map_lock(), declared before the generation that refers to it so that it
    // is constructed first and destroyed last.
    static std::mutex write_lock;
    static connectors::framework::SignInGeneration generation(write_lock);
    return generation;
}

std::expected<Map, std::string> read_map_checked(const fs::path& data_dir) {
    // A map another user planted is not ours to pair with, and no empty map either.
    auto text = connectors::framework::json_file::read_text(data_dir / kFileName);
    if (!text)
        return std::unexpected(text.error().message());
    if (!*text)
        return Map{};
    // Text that does not parse counts as an empty map, not as an error, so the next pairing
    // recorded replaces the whole file.
    auto map = support::json::from_text<Map>(**text);
    return map ? std::move(*map) : Map{};
}

// Turns a read error into an empty map. The functions that write back use read_map_checked
// instead, or a file they were refused would be overwritten as if it had held nothing.
Map read_map(const fs::path& data_dir) {
    return read_map_checked(data_dir).value_or(Map{});
}

// Replaces the whole file with `map`. A caller that changes a map it has read must hold map_lock()
// from the read to this call, or an entry written in between is lost.
std::expected<void, std::string> write_map(const fs::path& data_dir, const Map& map) {
    namespace json_file = connectors::framework::json_file;
    if (auto written = json_file::write_text(data_dir / kFileName, support::json::to_text(map));
        !written)
        return std::unexpected(json_file::describe(written.error(), messages::kCreateDirFailed,
                                                   messages::kWriteFailed));
    return {};
}

namespace {

void write_pairing(const fs::path& data_dir, std::string_view provider,
                   std::string_view account_id) {
    // Held across read, change and write, so that two sign-ins finishing together both keep their
    // entries.
    const std::lock_guard lock(map_lock());
    auto read = read_map_checked(data_dir);
    if (!read) {
        runtime::logging::warn(kTarget,
                               fmt::format(fmt::runtime(messages::kRecordFailed), read.error()),
                               {{"provider", provider}});
        return;
    }
    Map& map = *read;
    const auto found = map.find(std::string(provider));
    // An unchanged pairing costs no write: with "a" paired to "1", recording "1" again stops here,
    // while "2" replaces it.
    if (found != map.end() && found->second == account_id)
        return;
    map.insert_or_assign(std::string(provider), std::string(account_id));
    if (auto written = write_map(data_dir, map); !written) {
        runtime::logging::warn(kTarget,
                               fmt::format(fmt::runtime(messages::kRecordFailed), written.error()),
                               {{"provider", provider}});
    }
}

}  // namespace

void record(const fs::path& data_dir, std::string_view provider, std::string_view account_id) {
    // A blank id leaves any earlier pairing in place. Trimming serves this test only: " 7 " is
    // stored with its spaces.
    if (support::text::trim(account_id).empty() || !is_paired_provider(provider))
        return;
    write_pairing(data_dir, provider, account_id);
}

// Stores an empty id, which record() would refuse, and replaces any earlier one. lookup then
// answers an empty string, which differs from the nullopt of a provider that has no entry.
void record_unread(const fs::path& data_dir, std::string_view provider) {
    if (is_paired_provider(provider))
        write_pairing(data_dir, provider, {});
}

// A sign-in with another identity type changes nothing, so the pairing already recorded stays.
void record_for_identity(const fs::path& data_dir, std::string_view provider,
                         std::string_view identity_type, std::string_view account_id) {
    if (!pairs_identity_type(provider, identity_type))
        return;
    record(data_dir, provider, account_id);
}

void clear_provider(const fs::path& data_dir, std::string_view provider) {
    const std::lock_guard lock(map_lock());
    auto read = read_map_checked(data_dir);
    if (!read) {
        runtime::logging::warn(kTarget,
                               fmt::format(fmt::runtime(messages::kClearFailed), read.error()),
                               {{"provider", provider}});
        return;
    }
    Map& map = *read;
    const auto found = map.find(std::string(provider));
    // Nothing to remove means nothing is written, so clearing an unpaired provider does not create
    // the file.
    if (found == map.end())
        return;
    map.erase(found);
    if (auto written = write_map(data_dir, map); !written) {
        runtime::logging::warn(kTarget,
                               fmt::format(fmt::runtime(messages::kClearFailed), written.error()),
                               {{"provider", provider}});
    }
}

// Gives three answers: an error when the map cannot be read, nullopt when the provider has no
// entry, and otherwise its id, which may be empty after record_unread.
std::expected<std::optional<std::string>, std::string> lookup_checked(const fs::path& data_dir,
                                                                      std::string_view provider) {
    const std::lock_guard lock(map_lock());
    auto map = read_map_checked(data_dir);
    if (!map)
        return std::unexpected(std::move(map.error()));
    const auto found = map->find(std::string(provider));
    if (found == map->end())
        return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

// Folds a read error into nullopt; a caller that must tell "unreadable" from "not paired" needs
// lookup_checked.
std::optional<std::string> lookup(const fs::path& data_dir, std::string_view provider) {
    return lookup_checked(data_dir, provider).value_or(std::nullopt);
}

// Yields one id at most. A missing or empty reader and a reader that finds no id both give an
// empty list; only a reader's own error is passed on.
std::expected<std::vector<std::string>, std::string> cache_account_ids(
    const fs::path& data_dir, std::string_view provider, const CacheReaders& readers) {
    const auto reader = readers.find(provider);
    if (reader == readers.end() || !reader->second)
        return std::vector<std::string>{};
    auto id = reader->second(data_dir);
    if (!id)
        return std::unexpected(std::move(id.error()));
    if (!*id)
        return std::vector<std::string>{};
    return std::vector<std::string>{std::move(**id)};
}

}  // namespace brindlecove::cloud::identity_map
