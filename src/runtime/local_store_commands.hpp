#pragma once

// The page's three commands on the encrypted local store: secure_local_store_load,
// secure_local_store_save and secure_local_store_clear. Each resolves the application data
// directory first (its failure answers the resolver's text and nothing else happens), refuses
// the native-only namespaces, and otherwise answers the store's result unchanged. An error is
// its message, which the page receives as a JSON string, and when the keyring holding the
// store's key is locked {"message":…,"locked":true}; an absent value is null.
//
// They run on the main thread within the page's call.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_context.hpp"
#include "runtime/keyring_failure.hpp"
#include "runtime/local_store.hpp"

namespace brindlecove::runtime::local_store_commands {

// The keyring holding the store's key (or taking a new one) may be locked.
using CommandError = runtime::KeyringFailure;

using LoadAnswer = std::expected<std::optional<std::string>, CommandError>;
using Answer = std::expected<void, CommandError>;

// The handlers as the command table binds them, over the process-wide local store.
LoadAnswer load(platform::AppContext& app, const std::string& name_space);
Answer save(platform::AppContext& app, const std::string& name_space, const std::string& value);
Answer clear(platform::AppContext& app, const std::string& name_space);

// The same over a given store.
LoadAnswer load_in(runtime::local_store::LocalStore& store, const platform::AppContext& app,
                   std::string_view name_space);
Answer save_in(runtime::local_store::LocalStore& store, const platform::AppContext& app,
               std::string_view name_space, std::string_view value);
Answer clear_in(runtime::local_store::LocalStore& store, const platform::AppContext& app,
                std::string_view name_space);

}  // namespace brindlecove::runtime::local_store_commands
