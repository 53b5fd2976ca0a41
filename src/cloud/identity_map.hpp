#pragma once

// The identity map: which provider account this desktop is paired with, per provider. It is the
// account whose tokens the desktop holds and which the cloud should refresh for it, kept in
// `cloud_identity_map.json` in the application data directory as one compact JSON object from
// provider key to account id, keys in ascending byte order:
//
//     {"spotify":"31abc","youtube":"UC123"}
//
// Connectors record a pairing after each cache write of a signed-in account, disconnects clear
// it, and the cloud-first token refresh looks it up to choose the cloud identity to refresh.
// A sign-in replaces the pairing with an empty id when it stores its set (`record_unread`): this
// desktop holds a set of its own whose account is not known until its first read succeeds, and
// the refresh then renews no account of the cloud in its place.
//
// No operation reports a failure to its caller: failures are logged and the call returns.
// Every read-modify-write of the file runs under one process-wide lock (`map_lock`), which is
// never held across network calls.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/framework/sign_in_generation.hpp"

namespace brindlecove::cloud::identity_map {

// The file in the application data directory.
inline constexpr std::string_view kFileName = "cloud_identity_map.json";

// Provider key to account id; std::map keeps the keys in ascending byte order.
using Map = std::map<std::string, std::string>;

// The process-wide lock around every read-modify-write of the file (MAP_LOCK). Local account-data
// clearing takes it while it removes the file.
std::mutex& map_lock();

// The session of the pairings recorded outside any connector's own session: the cloud identity
// migration's, which also stores the credentials that go with them. Such a writer notes
// `pairing_generation().current()` when it starts and makes its local writes through
// `write_if_current`; local account-data clearing ends the generation, so that nothing started
// before the clearing pairs or stores anything afterwards. Its write lock is its own and is taken
// before `map_lock`, never while holding it.
connectors::framework::SignInGeneration& pairing_generation();

// The map in `data_dir`; empty when the file is missing, unreadable, not UTF-8 or not a JSON
// object of strings. Keys this module never writes are kept. A file that is there but not this
// user's own to use (connectors::framework::json_file::read_text: a link, another user's,
// writable by others) is no empty map: the answer is the refusal's message. Takes no lock:
// callers hold `map_lock`.
std::expected<Map, std::string> read_map_checked(const std::filesystem::path& data_dir);

// read_map_checked's map, a refused file read as the empty map.
Map read_map(const std::filesystem::path& data_dir);

// Creates `data_dir` when needed and replaces the file atomically with `map`. Answers one of
// "failed to create the app data directory: {}" or "failed to write the identity map: {}".
// Takes no lock: callers hold `map_lock`.
std::expected<void, std::string> write_map(const std::filesystem::path& data_dir, const Map& map);

// Pairs `provider` with `account_id` (stored exactly as given). Nothing happens for a blank id
// (empty or Unicode white space only), for a key the process's services do not name as paired
// (runtime::Services::paired_providers: the connectors whose registration says the cloud pairs
// them), or when the map already holds this pairing (the file is not rewritten). A map
// that read_map_checked refuses is never written over (that would lose its other pairings):
// the refusal is logged.
void record(const std::filesystem::path& data_dir, std::string_view provider,
            std::string_view account_id);

// Replaces the pairing of `provider` with the empty id: a sign-in stored a set whose account is
// not read yet. `lookup` answers it as it is (empty), and the next `record` replaces it. Same
// providers as `record`; the file is not rewritten when it already holds the empty id.
void record_unread(const std::filesystem::path& data_dir, std::string_view provider);

// Whether an identity of `provider` and `identity_type` is what the provider's pairing is of:
// of the identity type the process's services name for the provider
// (runtime::Services::paired_identity_types: facebook's `account`, not a Page or the personal
// profile), or of any type when they name none.
bool pairs_identity_type(std::string_view provider, std::string_view identity_type);

// `record`, except that an identity that `pairs_identity_type` turns down is not a pairing.
void record_for_identity(const std::filesystem::path& data_dir, std::string_view provider,
                         std::string_view identity_type, std::string_view account_id);

// Forgets the pairing of `provider` (any key). Without one the file is left as it is; clearing
// the last pairing leaves an empty object. A refused map is left as it is, as by `record`.
void clear_provider(const std::filesystem::path& data_dir, std::string_view provider);

// The account paired with `provider` (any key), exactly as stored.
std::optional<std::string> lookup(const std::filesystem::path& data_dir, std::string_view provider);

// `lookup`, except that a map read_map_checked refuses answers its refusal rather than "no
// pairing".
std::expected<std::optional<std::string>, std::string> lookup_checked(
    const std::filesystem::path& data_dir, std::string_view provider);

// ---- Accounts named by the connectors' caches ----

// Reads one connector's cache and answers the account it names (exactly as cached), or none
// when the cache is missing, unparsable or names no account; a cache that is there but refused
// answers its refusal's message.
using CacheAccountReader = std::function<std::expected<std::optional<std::string>, std::string>(
    const std::filesystem::path& data_dir)>;

// The cache reader of each connector whose cache names the signed-in account, by provider key
// (each connector's registration brings its own).
using CacheReaders = std::map<std::string, CacheAccountReader, std::less<>>;

// The account the cache of `provider`'s connector names: zero or one id. Empty for a key
// without a reader. A cache that is there and cannot be used (refused by the folder rule, or
// kept from the user) names no account and is no missing cache either: the answer is its
// refusal's message. Does not read the identity map and takes no lock.
std::expected<std::vector<std::string>, std::string> cache_account_ids(
    const std::filesystem::path& data_dir, std::string_view provider, const CacheReaders& readers);

}  // namespace brindlecove::cloud::identity_map
