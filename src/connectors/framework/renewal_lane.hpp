#pragma once

// Renewals of one provider, one at a time.
//
// A provider that rotates refresh tokens accepts each one once: two renewals that start from
// the same stored set at the same time would send a spent token the second time, be refused,
// and lose the sign-in. Every renewal of a provider therefore runs in that provider's lane. A
// renewal that waited in the lane and was handed the same stored set as the one that just
// finished takes that one's fresh set instead of renewing again, as long as that set has not
// expired and the secret store still holds it.
//
// A renewed set that its renewal could not store (the secret store locked or unreachable when it
// came back) holds the refresh token the provider gave last, so it is not dropped: the lane keeps
// it (`keep_unsaved`), and the next renewal of the same stored set takes it (`take_unsaved`) and
// stores it while it lasts, or renews from it once it has expired, instead of spending the old
// refresh token again. Every renewal of every connector keeps and takes its sets this way.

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
        // A renewed set that its renewal could not store (Unsaved<Tokens>), for the next
        // renewal of the same stored set; only keep_unsaved and take_unsaved touch it, under
        // `unsaved_mutex` (a renewal may keep one while it holds `mutex`, or outside the lane).
        std::mutex unsaved_mutex;
        std::any unsaved;
    };

    Lane& lane(std::string_view provider);

  private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Lane>, std::less<>> lanes_;
};

// The process's lanes.
RenewalLanes& process_renewal_lanes();

// A renewed set that its renewal could not store: `renewed`, renewed from `from`, the set the
// secret store held; `announce` when its storing is to be announced (it came from the
// provider's own token endpoint of a connector that renews through the cloud first).
template <class Tokens>
struct Unsaved {
    Tokens from;
    Tokens renewed;
    bool announce = false;
};

// Keeps `unsaved` in the lane for the next renewal of `unsaved.from`, in place of any set kept
// before.
template <class Tokens>
void keep_unsaved(RenewalLanes::Lane& lane, Unsaved<Tokens> unsaved) {
    const std::lock_guard lock(lane.unsaved_mutex);
    lane.unsaved = std::move(unsaved);
}

// The set kept for a renewal of `stored`, taken out of the lane; none when none was kept for
// that set. A set kept for another stored set is dropped too: what is stored has changed since
// (a sign-in, a disconnect), and that set no longer stands for it.
template <class Tokens>
std::optional<Unsaved<Tokens>> take_unsaved(RenewalLanes::Lane& lane, const Tokens& stored) {
    const std::lock_guard lock(lane.unsaved_mutex);
    std::optional<Unsaved<Tokens>> kept;
    if (auto* unsaved = std::any_cast<Unsaved<Tokens>>(&lane.unsaved);
        unsaved != nullptr && unsaved->from == stored)
        kept = std::move(*unsaved);
    lane.unsaved.reset();
    return kept;
}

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
