/*
 * Collects process-wide facts and each adapter's state into one value, then turns that value into
 * JSON. The registry entry point fills a context and passes it, with the adapter list, to the
 * general builder, which asks the adapters for their health and moves the rest over from the
 * context. Error codes are masked while the snapshot is built, so the JSON step writes its values
 * as they stand.
 */
#include "connectors/framework/diagnostics.hpp"

#include <utility>

#include "runtime/device_identity.hpp"
#include "runtime/logging/pipeline.hpp"
#include "runtime/redaction.hpp"

namespace brindlecove::connectors::framework::diagnostics {

DiagnosticsExport export_registry(const registry::ConnectorRegistry& registry) {
    DiagnosticsContext context;
    context.recent_errors = runtime::logging::recent_errors();
    context.app_version = BRINDLECOVE_VERSION;
    context.platform = std::string(runtime::device_identity::kPlatformLabel);
    context.device_label = runtime::device_identity::device_display_name();
    // Without a log directory the field stays empty, and the JSON then carries null for it.
    if (const auto dir = runtime::logging::log_dir(); dir.has_value()) {
        context.log_dir = dir->string();
    }
    const std::vector<const adapter::ConnectorAdapter*> adapters = registry.list();
    return export_with(adapters, std::move(context));
}

DiagnosticsExport export_with(std::span<const adapter::ConnectorAdapter* const> adapters,
                              DiagnosticsContext context) {
    DiagnosticsExport snapshot;
    snapshot.connectors.reserve(adapters.size());
    for (const adapter::ConnectorAdapter* connector : adapters) {
        health::ConnectorHealth h = connector->health();
        // The health record is a local copy, so masking changes what is exported and not what the
        // adapter holds.
        if (h.last_safe_error_code.has_value()) {
            h.last_safe_error_code = runtime::redaction::redact(*h.last_safe_error_code);
        }
        snapshot.connectors.push_back({connector->manifest(), std::move(h)});
    }
    snapshot.recent_errors = std::move(context.recent_errors);
    snapshot.app_version = std::move(context.app_version);
    snapshot.platform = std::move(context.platform);
    snapshot.device_label = std::move(context.device_label);
    snapshot.log_dir = std::move(context.log_dir);
    return snapshot;
}

void to_json(nlohmann::ordered_json& out, const ConnectorDiagnostics& entry) {
    out = nlohmann::ordered_json::object();
    out["manifest"] = entry.manifest;
    out["health"] = entry.health;
}

void to_json(nlohmann::ordered_json& out, const DiagnosticsExport& snapshot) {
    out = nlohmann::ordered_json::object();
    out["connectors"] = snapshot.connectors;
    // Starting from an explicit array makes an empty list come out as [] instead of null.
    nlohmann::ordered_json recent = nlohmann::ordered_json::array();
    for (const runtime::logging::RecentError& entry : snapshot.recent_errors) {
        recent.push_back(runtime::logging::to_json(entry));
    }
    out["recentErrors"] = std::move(recent);
    out["appVersion"] = snapshot.app_version;
    out["platform"] = snapshot.platform;
    out["deviceLabel"] = snapshot.device_label;
    // Both branches are wrapped in the JSON type because a conditional expression needs one common
    // type for text and null.
    out["logDir"] = snapshot.log_dir.has_value() ? nlohmann::ordered_json(*snapshot.log_dir)
                                                 : nlohmann::ordered_json(nullptr);
}

}  // namespace brindlecove::connectors::framework::diagnostics
