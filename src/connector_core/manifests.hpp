#pragma once

// The manifests of the registered connectors, as data. Each adapter is built with its own.

#include <vector>

#include "connector_core/manifest.hpp"

namespace brindlecove::connector_core::manifests {

manifest::ConnectorManifest facebook();
manifest::ConnectorManifest instagram();
manifest::ConnectorManifest threads();
manifest::ConnectorManifest youtube();
manifest::ConnectorManifest tiktok();
manifest::ConnectorManifest x();
manifest::ConnectorManifest spotify();
manifest::ConnectorManifest linkedin();

// All eight, in registration order: facebook, instagram, threads, youtube, tiktok, x, spotify,
// linkedin.
std::vector<manifest::ConnectorManifest> all();

}  // namespace brindlecove::connector_core::manifests
