/*
 * Converts store errors into the page-facing key error, carrying over message and locked flag, and
 * wraps a failed task's description in the dispatcher's text without setting that flag.
 */
#include "device_trust/key_error.hpp"

#include "commands/dispatch_errors.hpp"

namespace brindlecove::device_trust {

KeyError key_error(const runtime::local_store::LocalStoreError& error) {
    return KeyError{error.message(), error.locked};
}

KeyError key_error(const runtime::secure_store::SecureStoreError& error) {
    return KeyError{error.message(), error.locked};
}

KeyError task_failed(std::string_view description) {
    return KeyError{brindlecove::commands::dispatch_errors::internal_task_error(description)};
}

}  // namespace brindlecove::device_trust
