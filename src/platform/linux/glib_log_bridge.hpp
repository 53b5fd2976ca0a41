#pragma once

#include <expected>
#include <optional>
#include <string>

#include "runtime/logging/log.hpp"

namespace brindlecove::platform::linux_layer {

// Routes every GLib log record (GLib, GIO, GTK, WebKitGTK) into the process log pipeline with
// the record's log domain as its target, up to `max_level`; GLib's own console writer is then
// never used. Fits runtime::logging::LibraryBridge: pass it to runtime::logging::init. GLib accepts
// one writer per process, so a second call answers an error and changes nothing.
std::expected<void, std::string> install_glib_log_bridge(
    std::optional<runtime::logging::Level> max_level);

}  // namespace brindlecove::platform::linux_layer
