/*
 * Answers questions about the connectors by walking the list of registrations it is given, in
 * order, and gathering what each one declares. That order matters: where two registrations give
 * the same key, the first one wins. Nothing is stored here between calls, but some results point
 * into the registrations, which must therefore outlive them.
 */
#include "connectors/framework/registration.hpp"

#include <algorithm>
#include <utility>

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
        // A registration without an adapter factory is passed over; its other parts still count in
        // the functions below.
        if (!registration.make_adapter)
            continue;
        // The first failure ends the loop: adapters added before it stay, later ones are not
        // tried. The caller gets a registry in either case, never null, and learns of the failure
        // only from the log.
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
        // emplace does not overwrite, so a repeated key keeps its first reader.
        if (registration.cached_account)
            readers.emplace(registration.key, registration.cached_account);
    }
    return readers;
}

std::optional<CloudCredential> cloud_credential(std::span<const Registration> registrations,
                                                std::string_view provider,
                                                std::string_view identity_type) {
    for (const Registration& registration : registrations) {
        // The empty test keeps a registration with no cloud provider from matching when the
        // provider asked for is empty too.
        if (registration.cloud.provider.empty() || registration.cloud.provider != provider)
            continue;
        // A matching provider that lacks this identity type does not end the search, so a later
        // registration of the same provider can still answer. The result holds the address of the
        // registration itself, not a copy.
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

std::map<std::string, std::string, std::less<>> paired_identity_types(
    std::span<const Registration> registrations) {
    std::map<std::string, std::string, std::less<>> types;
    for (const Registration& registration : registrations) {
        // A paired provider without an identity type is left out, so this map can have fewer keys
        // than paired_providers gives.
        if (registration.cloud.paired && registration.cloud.paired_identity_type)
            types.emplace(registration.cloud.provider, *registration.cloud.paired_identity_type);
    }
    return types;
}

namespace {

// The member pointer picks which list is gathered. Names keep the order in which they are first
// seen: {A, B} followed by {B, C} gives A, B, C. The linear search is what preserves that order
// without a second container.
std::vector<std::string_view> each_once(std::span<const Registration> registrations,
                                        std::vector<std::string_view> Registration::*names) {
    std::vector<std::string_view> all;
    for (const Registration& registration : registrations) {
        for (std::string_view name : registration.*names) {
            if (std::find(all.begin(), all.end(), name) == all.end())
                all.push_back(name);
        }
    }
    return all;
}

}  // namespace

std::vector<std::string_view> required_settings(std::span<const Registration> registrations) {
    return each_once(registrations, &Registration::required_settings);
}

std::vector<std::string_view> tls_variables(std::span<const Registration> registrations) {
    return each_once(registrations, &Registration::tls_variables);
}

}  // namespace brindlecove::connectors::framework::registration
