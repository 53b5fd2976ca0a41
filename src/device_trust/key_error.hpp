#pragma once

// The failure of a device-trust key command as the page receives it: its message as a JSON
// string, and when the keyring holding the key (or the local store's key) is locked
// {"message":…,"locked":true}.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/keyring_failure.hpp"
#include "runtime/local_store.hpp"
#include "runtime/secure_store.hpp"

namespace brindlecove::device_trust {

using KeyError = runtime::KeyringFailure;

// The stores' failures, their locked state kept.
KeyError key_error(const runtime::local_store::LocalStoreError& error);
KeyError key_error(const runtime::secure_store::SecureStoreError& error);

// The answer of an asynchronous key command whose worker ended without a result: the
// dispatcher's text for it (commands/dispatch_errors.hpp).
KeyError task_failed(std::string_view description);

}  // namespace brindlecove::device_trust
