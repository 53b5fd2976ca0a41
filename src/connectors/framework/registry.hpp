#pragma once

// ConnectorRegistry: the connector adapters of the process, by id and in registration order.
// Filled on the start-up thread, read-only afterwards, so lookups need no lock.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connectors/framework/adapter.hpp"
#include "connectors/framework/manifest.hpp"

namespace brindlecove::connectors::framework::registry {

struct RegistryError {
    enum class Kind : std::uint8_t { DuplicateId, InvalidManifest };
    Kind kind;
    std::string id;
    // Set for InvalidManifest.
    std::optional<manifest::ManifestError> manifest_error;

    std::string message() const;
};

class ConnectorRegistry {
  public:
    ConnectorRegistry() = default;
    ConnectorRegistry(const ConnectorRegistry&) = delete;
    ConnectorRegistry& operator=(const ConnectorRegistry&) = delete;

    // Takes ownership of the adapter. Validates its manifest first, then refuses an id that is
    // already registered. On failure the adapter is destroyed and the registry is unchanged.
    std::expected<void, RegistryError> add(std::unique_ptr<adapter::ConnectorAdapter> adapter);

    // Every registered adapter, in registration order.
    std::vector<const adapter::ConnectorAdapter*> list() const;

    // The adapter registered under exactly `id` (case-sensitive), or null.
    const adapter::ConnectorAdapter* get(std::string_view id) const;

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };

    std::vector<std::string> order_;
    std::unordered_map<std::string, std::unique_ptr<adapter::ConnectorAdapter>, Hash,
                       std::equal_to<>>
        adapters_;
};

}  // namespace brindlecove::connectors::framework::registry
