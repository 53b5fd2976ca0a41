/*
 * Answers function_not_supported on every call and writes nothing, so callers must handle the
 * error branch.
 */
#include "connector_core/cache.hpp"

namespace brindlecove::connector_core::cache {

std::expected<void, std::error_code> write_atomic(const std::filesystem::path&, std::string_view) {
    return std::unexpected(std::make_error_code(std::errc::function_not_supported));
}

}  // namespace brindlecove::connector_core::cache
