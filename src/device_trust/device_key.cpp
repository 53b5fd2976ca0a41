/*
 * Manages this device's identity key in the local store and signs challenges with it. Each
 * operation resolves the data directory first, then works on the single device-identity namespace.
 * Asking for the public key creates a missing key, whereas signing only loads one, so public_key()
 * has to come before the first signature and again after forget(). The command functions at the
 * end add only the process-wide store.
 */
#include "device_trust/device_key.hpp"

#include <fmt/format.h>

#include "device_trust/software_key.hpp"
#include "support/base64.hpp"
#include "support/text.hpp"

namespace brindlecove::device_trust::device_key {

namespace {

// Both slots hold the same text, so a caller is not told which kind of corruption was found.
constexpr software_key::CorruptMessages kCorruptMessages{kCorrupt, kCorrupt};

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir(const platform::AppContext& app) {
    auto dir = app.app_data_dir();
    if (!dir)
        return std::unexpected(
            fmt::format("could not resolve this device's data directory: {}", dir.error().text));
    return *dir;
}

std::expected<std::optional<p256::SigningKey>, KeyError> load_signing_key(
    runtime::local_store::LocalStore& store, const std::filesystem::path& data_dir) {
    // There are three results to tell apart: an error, a success holding no key, and a success
    // holding the key.
    return software_key::load(store, data_dir, runtime::local_store::kDeviceIdentityKeyNamespace,
                              kCorruptMessages);
}

std::expected<std::string, KeyError> public_key(runtime::local_store::LocalStore& store,
                                                const platform::AppContext& app) {
    auto dir = app_data_dir(app);
    if (!dir)
        return std::unexpected(KeyError{std::move(dir.error())});
    // May write to the store: the first call creates the key, and later calls answer from the
    // stored one until it is cleared.
    auto key = software_key::load_or_create(
        store, *dir, runtime::local_store::kDeviceIdentityKeyNamespace, kCorruptMessages);
    if (!key)
        return std::unexpected(std::move(key.error()));
    return key->public_base64();
}

std::expected<std::string, KeyError> sign(runtime::local_store::LocalStore& store,
                                          const platform::AppContext& app,
                                          std::string_view challenge_base64) {
    auto dir = app_data_dir(app);
    if (!dir)
        return std::unexpected(KeyError{std::move(dir.error())});
    // The challenge is checked before the key is read.
    auto challenge = support::base64::decode(support::text::trim(challenge_base64));
    // The decoder's own detail is dropped for one fixed message.
    if (!challenge)
        return std::unexpected(KeyError{std::string(kChallengeNotBase64)});
    auto key = load_signing_key(store, *dir);
    if (!key)
        return std::unexpected(std::move(key.error()));
    // A missing key is an error and none is created here, because a signature from a new key would
    // match no public key given out earlier.
    if (!*key)
        return std::unexpected(KeyError{std::string(kNoKey)});
    auto signature = (*key)->sign(*challenge);
    if (!signature)
        return std::unexpected(KeyError{std::move(signature.error())});
    return support::base64::encode(*signature);
}

std::expected<void, KeyError> forget(runtime::local_store::LocalStore& store,
                                     const platform::AppContext& app) {
    auto dir = app_data_dir(app);
    if (!dir)
        return std::unexpected(KeyError{std::move(dir.error())});
    // After this, the next public_key() call creates a new key, so new signatures no longer verify
    // against the old public key.
    if (auto cleared = store.clear(*dir, runtime::local_store::kDeviceIdentityKeyNamespace);
        !cleared)
        return std::unexpected(key_error(cleared.error()));
    return {};
}

std::expected<std::string, KeyError> device_key_public_command(platform::AppContext& app) {
    return public_key(runtime::local_store::process_store(), app);
}

std::expected<std::string, KeyError> device_key_sign_command(platform::AppContext& app,
                                                             const std::string& challenge_base64) {
    return sign(runtime::local_store::process_store(), app, challenge_base64);
}

std::expected<void, KeyError> device_key_forget_command(platform::AppContext& app) {
    return forget(runtime::local_store::process_store(), app);
}

}  // namespace brindlecove::device_trust::device_key
