/*
 * Keeps adapters in a map by id beside a vector of ids: add fills both together, list walks the
 * vector for order, and get asks the map alone. Pointers handed out stay owned by the registry.
 */
#include "connectors/framework/registry.hpp"

#include <utility>

#include "support/text.hpp"

namespace brindlecove::connectors::framework::registry {

std::string RegistryError::message() const {
    switch (kind) {
        case Kind::DuplicateId:
            return "a connector with id " + support::text::quoted(id) + " is already registered";
        case Kind::InvalidManifest:
            return "connector " + support::text::quoted(id) + " has an invalid manifest: " +
                   (manifest_error.has_value() ? manifest_error->message() : std::string());
    }
    // Reached only if kind holds a value outside the enumerators.
    return {};
}

std::expected<void, RegistryError> ConnectorRegistry::add(
    std::unique_ptr<adapter::ConnectorAdapter> adapter) {
    const manifest::ConnectorManifest& m = adapter->manifest();
    // Copied because the id has to outlive the adapter in a returned error and becomes the map key
    // on success.
    std::string id = m.id;
    if (auto valid = manifest::validate(m); !valid) {
        return std::unexpected(
            RegistryError{RegistryError::Kind::InvalidManifest, std::move(id), valid.error()});
    }
    // Checked after validation, so an invalid manifest with a taken id reports InvalidManifest.
    if (adapters_.contains(id)) {
        return std::unexpected(
            RegistryError{RegistryError::Kind::DuplicateId, std::move(id), std::nullopt});
    }
    order_.push_back(id);
    adapters_.emplace(std::move(id), std::move(adapter));
    return {};
}

std::vector<const adapter::ConnectorAdapter*> ConnectorRegistry::list() const {
    std::vector<const adapter::ConnectorAdapter*> out;
    out.reserve(order_.size());
    for (const std::string& id : order_) {
        // The lookup is not tested because add puts each id in both containers and nothing removes
        // one.
        out.push_back(adapters_.find(id)->second.get());
    }
    return out;
}

const adapter::ConnectorAdapter* ConnectorRegistry::get(std::string_view id) const {
    const auto it = adapters_.find(id);
    return it == adapters_.end() ? nullptr : it->second.get();
}

}  // namespace brindlecove::connectors::framework::registry
