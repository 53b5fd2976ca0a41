#include "connectors/framework/registration.hpp"

#include <fmt/format.h>

#include "runtime/logging/log.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::framework::registration {

std::string debug_form(std::string_view variant, std::string_view message) {
    std::string text(variant);
    text += '(';
    text += support::text::quoted(message);
    text += ')';
    return text;
}

std::shared_ptr<registry::ConnectorRegistry> build_registry(
    std::span<const Registration> registrations, const AdapterContext& context) {
    auto connectors = std::make_shared<registry::ConnectorRegistry>();
    for (const Registration& registration : registrations) {
        if (!registration.make_adapter)
            continue;
        if (auto added = connectors->add(registration.make_adapter(context)); !added) {
            runtime::logging::error(
                runtime::logging::kRootTarget,
                fmt::format("connector registry: failed to register V2-native connectors: {}",
                            added.error().message()));
            break;
        }
    }
    return connectors;
}

std::map<std::string, CachedAccountReader, std::less<>> cache_readers(
    std::span<const Registration> registrations) {
    std::map<std::string, CachedAccountReader, std::less<>> readers;
    for (const Registration& registration : registrations) {
        if (registration.cached_account)
            readers.emplace(registration.key, registration.cached_account);
    }
    return readers;
}

std::optional<CloudCredential> cloud_credential(std::span<const Registration> registrations,
                                                std::string_view provider,
                                                std::string_view identity_type) {
    for (const Registration& registration : registrations) {
        if (registration.cloud.provider.empty() || registration.cloud.provider != provider)
            continue;
        if (const auto* credential = cloud_facet::credential_for(registration.cloud, identity_type))
            return CloudCredential{&registration, credential};
    }
    return std::nullopt;
}

std::set<std::string, std::less<>> paired_providers(std::span<const Registration> registrations) {
    std::set<std::string, std::less<>> keys;
    for (const Registration& registration : registrations) {
        if (registration.cloud.paired)
            keys.emplace(registration.cloud.provider);
    }
    return keys;
}

}  // namespace brindlecove::connectors::framework::registration
