#pragma once

// The manifests of every registered connector that has one, in start-up order.

#include <vector>

#include "connectors/all.hpp"

namespace brindlecove::testing {

inline std::vector<connectors::framework::manifest::ConnectorManifest> all_manifests() {
    std::vector<connectors::framework::manifest::ConnectorManifest> manifests;
    for (const auto& registration : connectors::all()) {
        if (registration.manifest)
            manifests.push_back(registration.manifest());
    }
    return manifests;
}

}  // namespace brindlecove::testing
