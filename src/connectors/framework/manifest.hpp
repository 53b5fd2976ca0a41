#pragma once

// ConnectorManifest: the static description of one connector, its JSON form and its
// validation.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlecove::connectors::framework::manifest {

enum class ImplementationVersion : std::uint8_t { V1Adapter, V2Native };
enum class OAuthType : std::uint8_t {
    AuthorizationCodePkce,
    AuthorizationCodePkceCustom,
    AuthorizationCodeConfidential,
    NotImplemented,
};
enum class ProductionReadiness : std::uint8_t { Production, Disabled, Scaffold };
enum class PrivacyClassification : std::uint8_t {
    PublicMetadataOnly,
    PrivateAccountData,
    ThirdPartyData,
};
enum class CallbackScheme : std::uint8_t { Http, Https };

std::string_view to_string(ImplementationVersion value);
std::string_view to_string(OAuthType value);
std::string_view to_string(ProductionReadiness value);
std::string_view to_string(PrivacyClassification value);
std::string_view to_string(CallbackScheme value);

struct CallbackConfig {
    CallbackScheme scheme = CallbackScheme::Http;
    std::uint16_t port = 0;
    std::string path;

    bool operator==(const CallbackConfig&) const = default;
};

struct Capabilities {
    bool read_only = false;
    bool write = false;
    bool analytics = false;
    bool pagination = false;
    bool refresh_token = false;

    bool operator==(const Capabilities&) const = default;
};

struct ConnectorManifest {
    std::string id;
    std::string display_name;
    std::string description;
    std::string icon_id;
    std::uint32_t connector_version = 0;
    ImplementationVersion implementation_version = ImplementationVersion::V2Native;
    bool enabled = false;
    OAuthType oauth_type = OAuthType::NotImplemented;
    std::vector<std::string> requested_scopes;
    CallbackConfig callback;
    Capabilities capabilities;
    ProductionReadiness production_readiness = ProductionReadiness::Disabled;
    std::vector<std::string> required_config_keys;
    std::optional<std::string> api_quota_notes;
    PrivacyClassification privacy_classification = PrivacyClassification::PublicMetadataOnly;

    bool operator==(const ConnectorManifest&) const = default;
};

// Why a manifest failed validation. `id` is empty for EmptyId.
struct ManifestError {
    enum class Kind : std::uint8_t {
        EmptyId,
        InvalidId,
        EmptyDisplayName,
        InvalidConnectorVersion
    };
    Kind kind;
    std::string id;

    std::string message() const;
    bool operator==(const ManifestError&) const = default;
};

// Checks, in this order: id not empty; id only of 0-9, a-z and "-"; display name not blank
// (Unicode white space trimmed); connector version at least 1. The first failure decides.
std::expected<void, ManifestError> validate(const ConnectorManifest& manifest);

// Compact JSON, members in declaration order with lowerCamelCase keys; absent quota notes as
// null.
// The fields in which the program's connectors differ. Every manifest built from a row shares
// the rest: icon id equal to the id, version 1, the native implementation, no requested scopes
// and the callback path "/callback".
struct ManifestRow {
    const char* id;
    const char* display_name;
    const char* description;
    bool enabled;
    OAuthType oauth_type;
    CallbackScheme scheme;
    std::uint16_t port;
    Capabilities capabilities;
    ProductionReadiness readiness;
    PrivacyClassification privacy;
    std::vector<std::string> config_keys;
    std::optional<std::string> quota_notes;
};

ConnectorManifest from_row(ManifestRow row);

inline constexpr Capabilities kReadOnly{.read_only = true};
inline constexpr Capabilities kReadOnlyRefresh{.read_only = true, .refresh_token = true};

void to_json(nlohmann::ordered_json& out, const CallbackConfig& callback);
void to_json(nlohmann::ordered_json& out, const Capabilities& capabilities);
void to_json(nlohmann::ordered_json& out, const ConnectorManifest& manifest);

}  // namespace brindlecove::connectors::framework::manifest
