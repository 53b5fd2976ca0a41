#pragma once

// The diagnostics export: one snapshot of what the page needs to describe a problem — every
// registered connector's manifest and health, the recent warnings and errors, the application
// version, the platform, the device label and the log directory.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/health.hpp"
#include "connectors/framework/manifest.hpp"
#include "connectors/framework/registry.hpp"
#include "runtime/logging/recent_errors.hpp"

namespace brindlecove::connectors::framework::diagnostics {

struct ConnectorDiagnostics {
    manifest::ConnectorManifest manifest;
    // The connector's health with its last error code masked.
    health::ConnectorHealth health;
};

// The parts of the snapshot that do not come from the connectors.
struct DiagnosticsContext {
    std::vector<runtime::logging::RecentError> recent_errors;
    std::string app_version;
    std::string platform;
    std::string device_label;
    std::optional<std::string> log_dir;
};

struct DiagnosticsExport {
    std::vector<ConnectorDiagnostics> connectors;
    std::vector<runtime::logging::RecentError> recent_errors;
    std::string app_version;
    std::string platform;
    std::string device_label;
    std::optional<std::string> log_dir;
};

// Builds the context from the process (recent-errors buffer, version, "desktop", the device
// name, the log directory) and exports every registered connector, enabled or not. Runs each
// adapter's health and the device-name lookup on the calling thread. Cannot fail.
DiagnosticsExport export_registry(const registry::ConnectorRegistry& registry);

// For each adapter in order: health, then manifest; a last error code present in the health
// record is replaced by its masked form.
DiagnosticsExport export_with(std::span<const adapter::ConnectorAdapter* const> adapters,
                              DiagnosticsContext context);

// {"manifest":…,"health":…}
void to_json(nlohmann::ordered_json& out, const ConnectorDiagnostics& entry);
// {"connectors","recentErrors","appVersion","platform","deviceLabel","logDir"}, all present.
void to_json(nlohmann::ordered_json& out, const DiagnosticsExport& snapshot);

}  // namespace brindlecove::connectors::framework::diagnostics
