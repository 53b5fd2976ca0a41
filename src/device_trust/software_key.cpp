/*
 * Loads a P-256 key from its namespace in the local store and creates it on first use.
 * load_or_create looks once under the process mutex, then again under a lock file, and generates a
 * key only if both looks find nothing. The mutex is taken before the file lock and both cover the
 * save, so a later caller finds the finished key.
 */
#include "device_trust/software_key.hpp"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "support/file_lock.hpp"
#include "support/owned_entry.hpp"

namespace brindlecove::device_trust::software_key {

namespace {

// One creation at a time in the process, whichever key.
std::mutex& creation_mutex() {
    // A function-local static is constructed on first use, and the language makes that
    // construction thread-safe.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::expected<std::optional<p256::SigningKey>, KeyError> load(
    runtime::local_store::LocalStore& store, const std::filesystem::path& data_dir,
    std::string_view name_space, const CorruptMessages& corrupt) {
    auto text = store.load(data_dir, name_space);
    if (!text)
        return std::unexpected(key_error(text.error()));
    // Absence is a success holding an empty optional, kept apart from an error. load_or_create
    // relies on this: it generates only on absence, so an unreadable or corrupt value is not
    // overwritten.
    if (!*text)
        return std::optional<p256::SigningKey>();
    auto key = p256::SigningKey::from_stored_text(**text);
    if (!key) {
        return std::unexpected(KeyError{std::string(key.error() == p256::StoredKeyFault::NotBase64
                                                        ? corrupt.not_base64
                                                        : corrupt.invalid_scalar)});
    }
    return std::optional<p256::SigningKey>(std::move(*key));
}

std::expected<p256::SigningKey, KeyError> load_or_create(runtime::local_store::LocalStore& store,
                                                         const std::filesystem::path& data_dir,
                                                         std::string_view name_space,
                                                         const CorruptMessages& corrupt) {
    std::lock_guard lock(creation_mutex());
    auto existing = load(store, data_dir, name_space, corrupt);
    if (!existing)
        return std::unexpected(std::move(existing.error()));
    if (*existing)
        return std::move(**existing);

    // Another process of this data directory may be making the key right now: wait for it and
    // look again, so both end up with the one key that was stored.
    const std::filesystem::path dir = data_dir / "secure_store";
    // The folder has to exist before a lock file can be opened inside it, and on first use it may
    // not.
    if (auto folder = support::owned_entry::make_folder(dir); !folder)
        return std::unexpected(KeyError{
            fmt::format("could not lock the key's creation: {}", folder.error().message())});
    // The file name carries the namespace, so "recovery_computer_key" gives
    // ".recovery_computer_key.lock" and processes creating different keys use different files. The
    // result stays in scope until the function returns, past the save.
    auto creating = support::file_lock::lock_exclusive(dir / fmt::format(".{}.lock", name_space));
    if (!creating) {
        return std::unexpected(KeyError{
            fmt::format("could not lock the key's creation: {}", creating.error().message())});
    }
    existing = load(store, data_dir, name_space, corrupt);
    if (!existing)
        return std::unexpected(std::move(existing.error()));
    if (*existing)
        return std::move(**existing);

    auto created = p256::SigningKey::generate();
    if (!created)
        return std::unexpected(KeyError{std::move(created.error())});
    // Saving comes before returning, so a caller does not receive a key that the next load could
    // not find.
    if (auto saved = store.save(data_dir, name_space, created->stored_text()); !saved)
        return std::unexpected(key_error(saved.error()));
    return std::move(*created);
}

}  // namespace brindlecove::device_trust::software_key
