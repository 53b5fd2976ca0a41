/*
 * Finds or creates each provider's lane and holds the one process-wide set of them.
 */
#include "connectors/framework/renewal_lane.hpp"

namespace brindlecove::connectors::framework {

RenewalLanes::Lane& RenewalLanes::lane(std::string_view provider) {
    // Guards only the map; a lane's heap address survives later inserts, so the reference stays
    // usable after unlocking.
    const std::lock_guard lock(mutex_);
    auto found = lanes_.find(provider);
    if (found == lanes_.end())
        found = lanes_.emplace(std::string(provider), std::make_unique<Lane>()).first;
    return *found->second;
}

RenewalLanes& process_renewal_lanes() {
    static RenewalLanes instance;
    return instance;
}

}  // namespace brindlecove::connectors::framework
