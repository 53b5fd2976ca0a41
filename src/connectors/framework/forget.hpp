#pragma once

// Forgetting the account a connector's state belongs to: the one step a connector runs, beside
// removing its token set, when that account goes (a disconnect, the fresh start) or when a
// sign-in stores a set whose account is not read yet. The connector says what it clears; the
// step clears it in one order for every connector:
//   1. the pairing with the account (the cloud's identity map): removed when the account goes,
//      marked unread on a sign-in's save (the first good read pairs the account);
//   2. what is derived from the account (its caches, its Pages), in the connector's order; the
//      first failure ends the step with the connector's "other" error and that step's text;
//   3. only when the account goes: what a sign-in keeps (the connector's extras), likewise.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecove::connectors::framework::forget {

// Why the account is forgotten.
enum class Forget : std::uint8_t {
    Disconnect,  // the account goes: a disconnect, the fresh start
    SignIn,      // a sign-in stores a set whose account is not read yet
};

// One thing cleared; its failure's text is what the connector reports.
using Clear = std::expected<void, std::string> (*)(const std::filesystem::path& data_dir);

// A change to the pairing of `provider` in the identity map kept in `data_dir`.
using PairingChange = void (*)(const std::filesystem::path& data_dir, std::string_view provider);

// The pairing of a connector the cloud pairs: how it is removed and how it is marked unread.
// A connector the cloud does not pair leaves both empty.
struct Pairing {
    std::string_view provider;
    PairingChange clear = nullptr;
    PairingChange mark_unread = nullptr;
};

// What a connector forgets of an account.
struct Forgets {
    Pairing pairing;
    // Cleared whatever the reason, in this order.
    std::vector<Clear> derived;
    // Cleared, after `derived`, only when the account goes.
    std::vector<Clear> extras;
};

// Runs the steps above for `why`; `other` makes the connector's error of a failed step's text.
template <class Error>
std::expected<void, Error> forget_account(const std::filesystem::path& data_dir, Forget why,
                                          const Forgets& what, Error (*other)(std::string)) {
    const PairingChange pairing =
        why == Forget::Disconnect ? what.pairing.clear : what.pairing.mark_unread;
    if (pairing != nullptr)
        pairing(data_dir, what.pairing.provider);
    const auto clear_all = [&](const std::vector<Clear>& steps) -> std::expected<void, Error> {
        for (const Clear clear : steps) {
            if (auto cleared = clear(data_dir); !cleared)
                return std::unexpected(other(std::move(cleared.error())));
        }
        return {};
    };
    if (auto cleared = clear_all(what.derived); !cleared || why == Forget::SignIn)
        return cleared;
    return clear_all(what.extras);
}

}  // namespace brindlecove::connectors::framework::forget
