/*
 * Reads one stored credential through the bridge and sends it as JSON to a migration item in the
 * cloud. The command entry checks the address first, then the blocking part loads, builds the
 * client, sends and reads the identity id from the answer, stopping at the first step that fails.
 * With nothing stored it ends as a success that says not uploaded. The fingerprint in the body is
 * computed from the provider and expiry alone, so it does not change when only the tokens do.
 */
#include "migration/credential_upload.hpp"

#include <openssl/evp.h>

#include <array>
#include <utility>

#include <fmt/format.h>

#include "connectors/framework/cloud_client.hpp"
#include "migration/cloud_answers.hpp"
#include "runtime/input_guard.hpp"
#include "support/url.hpp"

namespace brindlecove::migration {

namespace {

namespace http = support::http;
namespace json = support::json;
namespace cloud_client = connectors::framework::cloud_client;

MigrationClientError error(MigrationClientErrorKind kind, std::string message) {
    return {kind, std::move(message)};
}

std::string credential_body(const LoadedCredential& credential, std::string_view provider,
                            std::string_view identity_type, std::string_view display_name) {
    // The ordered object keeps insertion order, so the keys go out alphabetically as they are
    // added here. A missing expiry or refresh token is sent as an explicit null and its key stays
    // present.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["accessToken"] = credential.access_token;
    body["displayName"] = std::string(display_name);
    if (auto text = cloud_client::expiry_text(credential.expiry))
        body["expiresAtIso"] = std::move(*text);
    else
        body["expiresAtIso"] = nullptr;
    // Uses the raw expiry, not the text above, so the fingerprint still reflects the number when
    // `expiry_text` gives nothing.
    body["fingerprint"] = fingerprint(provider, credential.expiry);
    body["identityType"] = std::string(identity_type);
    if (credential.refresh_token)
        body["refreshToken"] = *credential.refresh_token;
    else
        body["refreshToken"] = nullptr;
    return json::dump(body);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const MigrationUploadOutcome& outcome) {
    out = json::to_json(outcome);
}

std::string fingerprint(std::string_view provider, std::optional<std::int64_t> expiry) {
    // The unsigned copy keeps the bit pattern of a negative expiry and makes the shifts below
    // plain bit moves. No expiry and an expiry of 0 give the same fingerprint.
    const auto value = static_cast<std::uint64_t>(expiry.value_or(0));
    std::array<unsigned char, 8> expiry_bytes{};
    // Shifting fixes the byte order whatever the host's is: an expiry of 258 (0x0102) becomes 02
    // 01 followed by six zero bytes.
    for (std::size_t i = 0; i < expiry_bytes.size(); ++i)
        expiry_bytes[i] = static_cast<unsigned char>(value >> (8 * i));

    std::string input(provider);
    // The length is passed because the bytes usually include zeros, which would end a C string.
    // The expiry part is always eight bytes, so no separator from the provider is needed.
    input.append(reinterpret_cast<const char*>(expiry_bytes.data()), expiry_bytes.size());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);

    std::string hex;
    // Two digits for each byte: the 32 bytes of a SHA-256 digest give 64 characters. The `02x`
    // format keeps leading zeros, so a byte of 10 is written 0a.
    hex.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::expected<MigrationUploadOutcome, MigrationClientError> upload_credential_blocking(
    Registrations registrations, std::string_view base, std::string_view session_token,
    std::string_view item_id, std::string_view provider, std::string_view identity_type,
    std::string_view display_name, const http::ClientFactory& http) {
    auto loaded = load_credential(registrations, provider, identity_type);
    if (!loaded)
        return std::unexpected(std::move(loaded.error()));
    // Two layers are tested: the outer one says whether the read worked, the inner one whether
    // anything was stored. Returning here comes before a client is made.
    if (!*loaded)
        return MigrationUploadOutcome{false, std::nullopt};

    auto cloud =
        cloud_client::CloudClient::make(http, std::string(base), std::string(session_token));
    if (!cloud)
        return std::unexpected(error(MigrationClientErrorKind::Network, cloud.error().message));
    // The item id is encoded as one path segment, so a slash in it cannot change the route. `base`
    // is inserted as it is and should not end in a slash.
    auto answer = cloud->call(
        http::Method::Put,
        fmt::format("{}/api/v1/migration/items/{}/credential", base,
                    support::url::encode_path_segment(item_id)),
        http::JsonBody{credential_body(**loaded, provider, identity_type, display_name)});
    if (!answer) {
        cloud_client::Failure& failure = answer.error();
        // Only an answer the cloud refused becomes Rejected; every other failure of the call
        // counts as Network.
        return std::unexpected(error(failure.kind == cloud_client::Failure::Kind::Refused
                                         ? MigrationClientErrorKind::Rejected
                                         : MigrationClientErrorKind::Network,
                                     std::move(failure.message)));
    }
    // The request has already succeeded here, so this Network error does not mean that the cloud
    // kept nothing.
    auto id = cloud_answers::platform_identity_id(answer->body);
    if (!id)
        return std::unexpected(error(MigrationClientErrorKind::Network, id.error().to_string()));
    return MigrationUploadOutcome{true, std::move(*id)};
}

std::expected<MigrationUploadOutcome, MigrationClientError> migration_upload_credential(
    Registrations registrations, const std::string& cloud_api_url, const std::string& session_token,
    const std::string& item_id, const std::string& provider, const std::string& identity_type,
    const std::string& display_name, const http::ClientFactory& http) {
    // The check runs before the credential is read, so a refused address never receives the
    // session or the tokens.
    auto base = runtime::input_guard::checked_api_url(cloud_api_url);
    if (!base)
        return std::unexpected(error(MigrationClientErrorKind::Other, std::move(base.error())));
    return upload_credential_blocking(registrations, *base, session_token, item_id, provider,
                                      identity_type, display_name, http);
}

}  // namespace brindlecove::migration
