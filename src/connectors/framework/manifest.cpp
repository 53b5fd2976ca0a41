/*
 * Builds connector manifests from compact rows, checks them and writes them as JSON. from_row
 * fills a whole manifest but does not call validate, so a row with a bad id or a blank name still
 * yields a manifest. validate reports the first broken rule as a ManifestError, whose message()
 * words it for a reader. The to_json overloads nest the callback and capabilities objects inside
 * the manifest's and spell enums through to_string. No function here keeps state between calls.
 */
#include "connectors/framework/manifest.hpp"

#include "support/text.hpp"

namespace brindlecove::connectors::framework::manifest {

// The views returned by these overloads point at string literals, so they stay valid for the whole
// run. The texts end up as JSON values, so changing one changes the output.
std::string_view to_string(ImplementationVersion value) {
    switch (value) {
        case ImplementationVersion::V1Adapter:
            return "v1_adapter";
        case ImplementationVersion::V2Native:
            return "v2_native";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; as in the other
    // overloads, the fallback matches the default of the ConnectorManifest field.
    return "v2_native";
}

std::string_view to_string(OAuthType value) {
    switch (value) {
        case OAuthType::AuthorizationCodePkce:
            return "authorization_code_pkce";
        case OAuthType::AuthorizationCodePkceCustom:
            return "authorization_code_pkce_custom";
        case OAuthType::AuthorizationCodeConfidential:
            return "authorization_code_confidential";
        case OAuthType::NotImplemented:
            return "not_implemented";
    }
    return "not_implemented";
}

std::string_view to_string(ProductionReadiness value) {
    switch (value) {
        case ProductionReadiness::Production:
            return "production";
        case ProductionReadiness::Disabled:
            return "disabled";
        case ProductionReadiness::Scaffold:
            return "scaffold";
    }
    return "disabled";
}

std::string_view to_string(PrivacyClassification value) {
    switch (value) {
        case PrivacyClassification::PublicMetadataOnly:
            return "public_metadata_only";
        case PrivacyClassification::PrivateAccountData:
            return "private_account_data";
        case PrivacyClassification::ThirdPartyData:
            return "third_party_data";
    }
    return "public_metadata_only";
}

std::string_view to_string(CallbackScheme value) {
    switch (value) {
        case CallbackScheme::Http:
            return "http";
        case CallbackScheme::Https:
            return "https";
    }
    return "http";
}

std::string ManifestError::message() const {
    switch (kind) {
        case Kind::EmptyId:
            return "connector manifest id must not be empty";
        case Kind::InvalidId:
            return "connector manifest id " + support::text::quoted(id) +
                   " must be lowercase ASCII letters, digits, and hyphens only";
        case Kind::EmptyDisplayName:
            return "connector " + support::text::quoted(id) +
                   " manifest display_name must not be empty";
        case Kind::InvalidConnectorVersion:
            return "connector " + support::text::quoted(id) +
                   " manifest connector_version must be >= 1";
    }
    // A kind outside the enumerators gives an empty message.
    return {};
}

std::expected<void, ManifestError> validate(const ConnectorManifest& manifest) {
    const std::string& id = manifest.id;
    // Tested on its own because the loop below would accept an empty id, having no byte to reject.
    if (id.empty()) {
        return std::unexpected(ManifestError{ManifestError::Kind::EmptyId, {}});
    }
    // Any byte outside the allowed ASCII set, including every byte of a multi-byte character,
    // makes the id invalid, so checking bytes is the same as checking characters.
    for (const char c : id) {
        // "my-app2" passes, while "My_app" stops at "M". Hyphens are allowed anywhere, so "-"
        // alone is valid too.
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-';
        if (!allowed) {
            return std::unexpected(ManifestError{ManifestError::Kind::InvalidId, id});
        }
    }
    // Trimming serves the test only: a name with outer spaces passes and stays in the manifest as
    // it was.
    if (support::text::trim(manifest.display_name).empty()) {
        return std::unexpected(ManifestError{ManifestError::Kind::EmptyDisplayName, id});
    }
    // The version is unsigned, so zero is the only value below 1; a default-constructed manifest
    // holds it.
    if (manifest.connector_version == 0) {
        return std::unexpected(ManifestError{ManifestError::Kind::InvalidConnectorVersion, id});
    }
    return {};
}

void to_json(nlohmann::ordered_json& out, const CallbackConfig& callback) {
    // Replaces whatever the caller's value held, so no old keys survive; ordered_json then writes
    // keys in the order they are assigned below.
    out = nlohmann::ordered_json::object();
    out["scheme"] = to_string(callback.scheme);
    out["port"] = callback.port;
    out["path"] = callback.path;
}

void to_json(nlohmann::ordered_json& out, const Capabilities& capabilities) {
    out = nlohmann::ordered_json::object();
    out["readOnly"] = capabilities.read_only;
    out["write"] = capabilities.write;
    out["analytics"] = capabilities.analytics;
    out["pagination"] = capabilities.pagination;
    out["refreshToken"] = capabilities.refresh_token;
}

void to_json(nlohmann::ordered_json& out, const ConnectorManifest& manifest) {
    out = nlohmann::ordered_json::object();
    out["id"] = manifest.id;
    out["displayName"] = manifest.display_name;
    out["description"] = manifest.description;
    out["iconId"] = manifest.icon_id;
    out["connectorVersion"] = manifest.connector_version;
    out["implementationVersion"] = to_string(manifest.implementation_version);
    out["enabled"] = manifest.enabled;
    out["oauthType"] = to_string(manifest.oauth_type);
    out["requestedScopes"] = manifest.requested_scopes;
    // This and the next line go through the overloads above, which the library finds by argument
    // type.
    out["callback"] = manifest.callback;
    out["capabilities"] = manifest.capabilities;
    out["productionReadiness"] = to_string(manifest.production_readiness);
    out["requiredConfigKeys"] = manifest.required_config_keys;
    // Both branches build a json value because the conditional needs one common type. The key is
    // written even without notes, so readers see null and not a missing member.
    out["apiQuotaNotes"] = manifest.api_quota_notes.has_value()
                               ? nlohmann::ordered_json(*manifest.api_quota_notes)
                               : nlohmann::ordered_json(nullptr);
    out["privacyClassification"] = to_string(manifest.privacy_classification);
}

// The row is taken by value so that its vector and optional can be moved out. Its three text
// pointers must not be null, since each is copied into a std::string.
ConnectorManifest from_row(ManifestRow row) {
    ConnectorManifest m;
    m.id = row.id;
    m.display_name = row.display_name;
    m.description = row.description;
    m.icon_id = row.id;
    // Set explicitly because the field's default of 0 would fail validate.
    m.connector_version = 1;
    m.implementation_version = ImplementationVersion::V2Native;
    m.enabled = row.enabled;
    m.oauth_type = row.oauth_type;
    m.callback = {row.scheme, row.port, "/callback"};
    m.capabilities = row.capabilities;
    m.production_readiness = row.readiness;
    m.required_config_keys = std::move(row.config_keys);
    m.api_quota_notes = std::move(row.quota_notes);
    m.privacy_classification = row.privacy;
    return m;
}

}  // namespace brindlecove::connectors::framework::manifest
