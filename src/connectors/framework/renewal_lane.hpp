#pragma once

// Renewals of one provider, one at a time.
//
// A provider that rotates refresh tokens accepts each one once: two renewals that start from
// the same stored set at the same time would send a spent token the second time, be refused,
// and lose the sign-in. Every renewal of a provider therefore runs in that provider's lane. A
// renewal that waited in the lane and was handed the same stored set as the one that just
// finished takes that one's fresh set instead of renewing again, as long as that set has not
// expired and the secret store still holds it.

#include <any>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brindlecove::connectors::framework {

// One lane per provider: renewals of that provider hold its mutex while they run, and its
// memo keeps the last successful renewal (the stored set it started from and the set it
// produced) for the next one that was handed the same stored set.
class RenewalLanes {
  public:
    struct Lane {
        std::mutex mutex;
        std::any memo;  // std::pair<Tokens, Tokens>: stored, renewed
        // A renewed set that its renewal could not store, for the next renewal of the same
        // stored set (cloud/token_refresh.hpp); renew_in_lane leaves it alone.
        std::any unsaved;
    };

    Lane& lane(std::string_view provider);

  private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Lane>, std::less<>> lanes_;
};

// The process's lanes.
RenewalLanes& process_renewal_lanes();

// Runs `renew(stored)` in `provider`'s lane (see the top of this file). `load()` answers the
// set the secret store holds now (none when nothing is stored or it cannot be read; an empty
// `load` never takes the last renewal's set); `expires_at(set)` its expiry in Unix seconds;
// `now` the current time in Unix seconds.
template <class Tokens, class Renew, class Load, class ExpiresAt>
auto renew_in_lane(RenewalLanes& lanes, std::string_view provider, const Tokens& stored,
                   std::int64_t now, const Load& load, const ExpiresAt& expires_at,
                   const Renew& renew) -> decltype(renew(stored)) {
    using Memo = std::pair<Tokens, Tokens>;
    RenewalLanes::Lane& lane = lanes.lane(provider);
    const std::lock_guard lock(lane.mutex);

    // A set stored since the memo was made (a disconnect and a new sign-in) is renewed on its
    // own, and the memo no longer stands for what is stored.
    if (const Memo* memo = std::any_cast<Memo>(&lane.memo);
        memo != nullptr && memo->first == stored && expires_at(memo->second) > now) {
        if (load) {
            if (std::optional<Tokens> current = load(); current && *current == memo->second)
                return memo->second;
        }
        lane.memo.reset();
    }

    auto result = renew(stored);
    if (result)
        lane.memo = Memo{stored, *result};
    return result;
}

}  // namespace brindlecove::connectors::framework
