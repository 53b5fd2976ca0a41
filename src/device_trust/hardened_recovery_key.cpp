/*
 * Keeps one P-256 private key as text under a single secret-store entry and offers creation,
 * signing, deletion and lookup on it. Reads go through find_existing_key, except in deletion,
 * which must also work on a value that does not parse. Creation and deletion share one
 * process-wide mutex, and creation can add a lock file against other processes. Signing loads the
 * key first, then authenticates the user, then signs.
 */
#include "device_trust/hardened_recovery_key.hpp"

#include <mutex>

#include <fmt/format.h>

#include "device_trust/auth.hpp"
#include "support/base64.hpp"
#include "support/file_lock.hpp"
#include "support/owned_entry.hpp"

namespace brindlecove::device_trust {

// Only the missing-entitlement kind gets a prefix; any other error passes its message through
// unchanged, so those messages must make sense on their own.
std::string hardened_key_error_to_string(const HardenedKeyError& error) {
    if (error.kind == HardenedKeyErrorKind::MissingEntitlement) {
        return fmt::format("Recovery Key security gate failed (errSecMissingEntitlement): {}",
                           error.message);
    }
    return error.message;
}

void to_json(nlohmann::ordered_json& out, const HardenedRecoveryKeyDto& dto) {
    out = nlohmann::ordered_json::object();
    out["publicKeyBase64"] = dto.public_key_base64;
    out["protectionType"] = dto.protection_type;
    out["protectionDescription"] = dto.protection_description;
}

namespace hardened_recovery_key {

namespace {

// Leaves `locked` false unless the caller passes the store's flag, so a corrupt key or a lock-file
// failure is not reported as a locked keyring.
HardenedKeyError other(std::string message, bool locked = false) {
    return HardenedKeyError{HardenedKeyErrorKind::Other, std::move(message), locked};
}

constexpr std::string_view kCreationLockFile = ".hardened_recovery_key.lock";

// A function-local static is constructed on first use, and C++ makes that construction
// thread-safe, so two first callers get the same mutex.
std::mutex& creation_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::expected<std::optional<p256::SigningKey>, HardenedKeyError> find_existing_key(
    const runtime::secure_store::SecureStore& store) {
    auto text = store.load(kNamespace, kAccount);
    // Two layers are checked in turn: the outer one tells whether the search worked, the inner one
    // whether an entry exists. Merging them would make a locked keyring look like a missing key,
    // and creation would then go on to write a new one.
    if (!text) {
        return std::unexpected(
            other(fmt::format("keyring search for the hardened recovery key failed: {}",
                              text.error().message()),
                  text.error().locked));
    }
    if (!*text)
        return std::optional<p256::SigningKey>();
    auto key = p256::SigningKey::from_stored_text(**text);
    if (!key)
        return std::unexpected(other("the stored hardened recovery key is corrupt"));
    return std::optional<p256::SigningKey>(std::move(*key));
}

std::expected<p256::PublicPoint, HardenedKeyError> get_or_create_hardened_recovery_keypair(
    const runtime::secure_store::SecureStore& store,
    const std::optional<std::filesystem::path>& data_dir) {
    std::lock_guard lock(creation_mutex());
    auto existing = find_existing_key(store);
    if (!existing)
        return std::unexpected(std::move(existing.error()));
    if (*existing)
        return (*existing)->public_point();

    // Another process of this data directory may be making the key right now: wait for it and
    // look again, so both answer the one key that was stored.
    std::optional<support::file_lock::ExclusiveLock> creating;
    if (data_dir) {
        // The folder has to exist before the lock file can be made in it.
        if (auto folder = support::owned_entry::make_folder(*data_dir); !folder)
            return std::unexpected(
                other(fmt::format("could not lock the hardened recovery key's creation: {}",
                                  folder.error().message())));
        auto taken = support::file_lock::lock_exclusive(*data_dir / kCreationLockFile);
        if (!taken) {
            return std::unexpected(
                other(fmt::format("could not lock the hardened recovery key's creation: {}",
                                  taken.error().message())));
        }
        // Moved into the outer variable so that the lock object lives past this block, until the
        // new key is stored below.
        creating = std::move(*taken);
        existing = find_existing_key(store);
        if (!existing)
            return std::unexpected(std::move(existing.error()));
        if (*existing)
            return (*existing)->public_point();
    }

    auto created = p256::SigningKey::generate();
    if (!created) {
        return std::unexpected(
            other(fmt::format("generating the hardened recovery key failed: {}", created.error())));
    }
    // The public point is returned only after the store succeeds; on failure the generated key is
    // dropped, so the caller does not get a public key whose private half was not saved.
    if (auto stored = store.store(kNamespace, kAccount, created->stored_text()); !stored) {
        return std::unexpected(other(
            fmt::format("storing the hardened recovery key failed: {}", stored.error().message()),
            stored.error().locked));
    }
    return created->public_point();
}

std::expected<p256::Bytes, HardenedKeyError> sign(const runtime::secure_store::SecureStore& store,
                                                  platform::Authenticator& authenticator,
                                                  std::span<const std::uint8_t> message) {
    auto key = find_existing_key(store);
    if (!key)
        return std::unexpected(std::move(key.error()));
    if (!*key)
        return std::unexpected(other("no hardened recovery key exists on this computer"));

    const auto outcome = authenticator.request_authentication(kAuthenticationReason);
    // Anything but Success ends the call before the key is used, so an outcome added later is
    // refused by default.
    if (outcome != platform::AuthOutcome::Success) {
        return std::unexpected(
            other(fmt::format("signing failed, or local authentication was not completed: {}",
                              auth::not_completed_reason(authenticator, outcome))));
    }
    auto signature = (*key)->sign(message);
    if (!signature) {
        return std::unexpected(other(fmt::format(
            "signing failed, or local authentication was not completed: {}", signature.error())));
    }
    return std::move(*signature);
}

std::expected<void, HardenedKeyError> delete_hardened_recovery_keypair(
    const runtime::secure_store::SecureStore& store) {
    // Taking the creation mutex keeps a deletion in this process from falling between creation's
    // search and its store.
    std::lock_guard lock(creation_mutex());
    // A value that is there but unreadable is still removed: only a failed search stops here.
    auto text = store.load(kNamespace, kAccount);
    if (!text) {
        return std::unexpected(
            other(fmt::format("keyring search for the hardened recovery key failed: {}",
                              text.error().message()),
                  text.error().locked));
    }
    if (!*text)
        return {};
    if (auto removed = store.remove(kNamespace, kAccount); !removed) {
        return std::unexpected(other(fmt::format("failed to delete the hardened recovery key: {}",
                                                 removed.error().message()),
                                     removed.error().locked));
    }
    return {};
}

// A false answer does not mean that creation will work: a corrupt or locked entry also gives false
// here, while get_or_create_hardened_recovery_keypair returns an error for it.
bool hardened_recovery_keypair_exists(const runtime::secure_store::SecureStore& store) {
    auto key = find_existing_key(store);
    return key && key->has_value();
}

HardenedRecoveryKeyDto to_dto(const p256::PublicPoint& point) {
    return HardenedRecoveryKeyDto{support::base64::encode(point), std::string(kProtectionType),
                                  std::string(kProtectionDescription)};
}

}  // namespace hardened_recovery_key

}  // namespace brindlecove::device_trust
