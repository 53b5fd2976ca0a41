/*
 * Stands between the page and the encrypted store. Every call passes the same gates in the same
 * order: resolve the data directory, refuse reserved namespaces, then run the store's operation
 * and convert its failure. The versions taking a store do the work, and the shorter ones supply
 * the process-wide store.
 */
#include "runtime/local_store_commands.hpp"

#include <utility>

namespace brindlecove::runtime::local_store_commands {

namespace {

// The store's failure as the page receives it.
CommandError failed(const runtime::local_store::LocalStoreError& error) {
    // The error kind is dropped here; the page gets the text and the locked flag.
    return CommandError{error.message(), error.locked};
}

// The native-only namespaces hold the device-trust private keys: the page may not read,
// replace or remove them.
Answer refuse_native_only(std::string_view name_space) {
    // This is the one place where ReservedNamespace arises. It has to run before the store is
    // called, because the store itself accepts these names.
    if (runtime::local_store::is_native_only(name_space)) {
        return std::unexpected(failed(runtime::local_store::LocalStoreError{
            runtime::local_store::LocalStoreErrorKind::ReservedNamespace, {}}));
    }
    return {};
}

}  // namespace

LoadAnswer load_in(runtime::local_store::LocalStore& store, const platform::AppContext& app,
                   std::string_view name_space) {
    auto data_dir = app.app_data_dir();
    // Built from text alone, so `locked` stays false and the page receives a plain string.
    if (!data_dir)
        return std::unexpected(CommandError{std::move(data_dir.error().text)});
    if (auto refused = refuse_native_only(name_space); !refused) {
        return std::unexpected(std::move(refused.error()));
    }
    auto loaded = store.load(*data_dir, name_space);
    if (!loaded)
        return std::unexpected(failed(loaded.error()));
    // An empty optional passes through as a successful answer, distinct from a stored empty
    // string.
    return std::move(*loaded);
}

Answer save_in(runtime::local_store::LocalStore& store, const platform::AppContext& app,
               std::string_view name_space, std::string_view value) {
    auto data_dir = app.app_data_dir();
    if (!data_dir)
        return std::unexpected(CommandError{std::move(data_dir.error().text)});
    // The refusal already has this function's return type and is returned as it is; load_in() has
    // to rewrap it because its success type differs.
    if (auto refused = refuse_native_only(name_space); !refused)
        return refused;
    auto saved = store.save(*data_dir, name_space, value);
    if (!saved)
        return std::unexpected(failed(saved.error()));
    return {};
}

Answer clear_in(runtime::local_store::LocalStore& store, const platform::AppContext& app,
                std::string_view name_space) {
    auto data_dir = app.app_data_dir();
    if (!data_dir)
        return std::unexpected(CommandError{std::move(data_dir.error().text)});
    if (auto refused = refuse_native_only(name_space); !refused)
        return refused;
    // Works with a locked keyring too, as clearing never asks for the key.
    auto cleared = store.clear(*data_dir, name_space);
    if (!cleared)
        return std::unexpected(failed(cleared.error()));
    return {};
}

// Expects the process's services to be set up, as do the two below.
LoadAnswer load(platform::AppContext& app, const std::string& name_space) {
    return load_in(runtime::local_store::process_store(), app, name_space);
}

Answer save(platform::AppContext& app, const std::string& name_space, const std::string& value) {
    return save_in(runtime::local_store::process_store(), app, name_space, value);
}

Answer clear(platform::AppContext& app, const std::string& name_space) {
    return clear_in(runtime::local_store::process_store(), app, name_space);
}

}  // namespace brindlecove::runtime::local_store_commands
