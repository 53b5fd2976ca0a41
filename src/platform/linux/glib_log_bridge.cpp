/*
 * Installs a GLib log writer that passes structured records to the process log. Each record's
 * flags become a level, which is checked against the stored limit before the fields are read; the
 * domain then becomes the target for the second check.
 */
#include "platform/linux/glib_log_bridge.hpp"

#include <glib.h>

#include <atomic>
#include <string_view>
#include <vector>

namespace brindlecove::platform::linux_layer {

namespace {

std::atomic<bool> g_installed{false};
std::atomic<int> g_max_level{0};

runtime::logging::Level level_of(GLogLevelFlags flags) {
    // Tests bits from the most severe down, because the flags can carry other bits beside the
    // level. Debug and custom levels fall through to the end.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        return runtime::logging::Level::Error;
    }
    if (flags & G_LOG_LEVEL_WARNING) {
        return runtime::logging::Level::Warn;
    }
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        return runtime::logging::Level::Info;
    }
    return runtime::logging::Level::Debug;
}

std::string_view text_of(const GLogField& field) {
    if (field.value == nullptr) {
        return {};
    }
    const char* value = static_cast<const char*>(field.value);
    // A negative length marks a null-terminated string; otherwise exactly that many bytes count,
    // with no terminator needed. The view borrows from the record, so it is good only during the
    // writer call.
    return field.length < 0 ? std::string_view(value)
                            : std::string_view(value, static_cast<std::size_t>(field.length));
}

GLogWriterOutput forward(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
    runtime::logging::Level level = level_of(flags);
    // Larger numbers are more verbose: with a limit of 2, a level of 3 is dropped here.
    if (static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) {
        return G_LOG_WRITER_HANDLED;
    }
    std::string_view domain;
    std::string_view message;
    std::string_view file;
    std::string_view line;
    for (gsize i = 0; i < n_fields; ++i) {
        std::string_view key = fields[i].key;
        if (key == "GLIB_DOMAIN") {
            domain = text_of(fields[i]);
        } else if (key == "MESSAGE") {
            message = text_of(fields[i]);
        } else if (key == "CODE_FILE") {
            file = text_of(fields[i]);
        } else if (key == "CODE_LINE") {
            line = text_of(fields[i]);
        }
    }
    std::string_view target = domain.empty() ? std::string_view("glib") : domain;
    if (!runtime::logging::enabled(level, target)) {
        return G_LOG_WRITER_HANDLED;
    }
    std::vector<runtime::logging::Field> origin;
    origin.emplace_back("log.target", target);
    if (!file.empty()) {
        origin.emplace_back("log.file", file);
    }
    if (!line.empty()) {
        origin.emplace_back("log.line", line);
    }
    runtime::logging::log(level, target, message, origin);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::expected<void, std::string> install_glib_log_bridge(
    std::optional<runtime::logging::Level> max_level) {
    // The exchange tests and sets in one step, so of two simultaneous callers just one goes on.
    if (g_installed.exchange(true)) {
        return std::unexpected(std::string("the GLib log writer was set before"));
    }
    // Stored before the writer is set, so the first forwarded record already meets the limit.
    g_max_level.store(max_level ? static_cast<int>(*max_level) : 0, std::memory_order_relaxed);
    g_log_set_writer_func(forward, nullptr, nullptr);
    return {};
}

}  // namespace brindlecove::platform::linux_layer
