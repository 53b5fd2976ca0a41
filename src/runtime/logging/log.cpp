/*
 * Forwards each call to the pipeline installed at that moment; log leaves the filter check to the
 * pipeline, so callers need not ask enabled first.
 */
#include "runtime/logging/log.hpp"

#include "runtime/logging/pipeline.hpp"

namespace brindlecove::runtime::logging {

bool enabled(Level level, std::string_view target) noexcept {
    Pipeline* pipeline = installed_pipeline();
    return pipeline != nullptr && pipeline->enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message,
         std::span<const Field> fields) noexcept {
    if (Pipeline* pipeline = installed_pipeline()) {
        pipeline->log(level, target, message, fields);
    }
}

}  // namespace brindlecove::runtime::logging
