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

void to_json(nlohmann::ordered_json& out, const KeyError& error) {
    if (!error.locked) {
        out = error.message;
        return;
    }
    out = nlohmann::ordered_json::object();
    out["message"] = error.message;
    out["locked"] = true;
}

}  // namespace brindlecove::device_trust
