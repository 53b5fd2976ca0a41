#pragma once

// A failure told by its text, and whether it met a locked keyring (the one holding a secret, or
// the local store's key): what each layer above the secret store keeps of such a failure, and the
// one form in which the page receives it.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindlecove::runtime {

struct KeyringFailure {
    std::string message;
    // The keyring holding the item (or taking a new one) is locked.
    bool locked = false;

    bool operator==(const KeyringFailure&) const = default;
    // Whether the page receives it as the JSON string `text`.
    bool operator==(std::string_view text) const { return !locked && message == text; }
};

// The message as a JSON string; a locked keyring's {"message":…,"locked":true}.
inline void to_json(nlohmann::ordered_json& out, const KeyringFailure& failure) {
    if (!failure.locked) {
        out = failure.message;
        return;
    }
    out = nlohmann::ordered_json::object();
    out["message"] = failure.message;
    out["locked"] = true;
}

}  // namespace brindlecove::runtime
