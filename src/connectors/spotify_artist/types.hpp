#pragma once

// The Spotify for Artists session's records: the stored session, its state and status for the
// page, and the error of every generation operation with its texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/framework/provider_error.hpp"
#include "support/json.hpp"

namespace brindlecove::connectors::spotify_artist::types {

// One signed-in generation as kept in the secret store (compact JSON, keys in this order).
struct StoredArtistSession {
    std::string identity_id;           // as the page passed it, not sanitized
    std::vector<std::string> cookies;  // cookie texts, in the order they were retained
    std::string captured_at_iso;

    bool operator==(const StoredArtistSession&) const = default;

    static constexpr auto json_fields() {
        using support::json::field;
        return support::json::record<StoredArtistSession>(
            "StoredArtistSession", field("identity_id", &StoredArtistSession::identity_id),
            field("cookies", &StoredArtistSession::cookies),
            field("captured_at_iso", &StoredArtistSession::captured_at_iso));
    }
};

enum class ArtistSessionState { Connected, Expired, NotConnected };

constexpr auto json_enum(std::type_identity<ArtistSessionState>) {
    return support::json::enumeration<ArtistSessionState>(
        "ArtistSessionState", {{ArtistSessionState::Connected, "connected"},
                               {ArtistSessionState::Expired, "expired"},
                               {ArtistSessionState::NotConnected, "notConnected"}});
}

struct ArtistSessionStatus {
    ArtistSessionState state = ArtistSessionState::NotConnected;
    std::optional<std::string> captured_at_iso;

    bool operator==(const ArtistSessionStatus&) const = default;
};

// {"state":…,"capturedAtIso":…|null}
void to_json(nlohmann::ordered_json& out, const ArtistSessionStatus& status);

// Its errors are the provider connectors' one error type: the shared kinds (Cancelled and Other
// here), and the sign-in's own ConsentRequired and TimedOut.
enum class ArtistSignInKind : std::uint8_t { ConsentRequired, TimedOut };

// "ConsentRequired", "TimedOut"
std::string_view kind_name(ArtistSignInKind kind);

using ArtistSessionErrorKind = connectors::framework::error::ProviderErrorKind;
// A shared kind or a sign-in kind.
using ArtistSessionKind = connectors::framework::error::Kind<ArtistSignInKind>;
using ArtistSessionError = connectors::framework::error::ProviderError<ArtistSignInKind>;
using connectors::framework::error::kind_name;

ArtistSessionError other(std::string message);

namespace messages {
inline constexpr std::string_view kConsentRequired =
    "Connecting a Spotify for Artists account requires the artist to see and accept the consent "
    "screen first.";
inline constexpr std::string_view kCancelled =
    "Sign-in was closed before it finished. No Spotify session was captured.";
inline constexpr std::string_view kTimedOut =
    "Spotify for Artists sign-in took too long and was closed. Try again.";
inline constexpr std::string_view kBadAddress =
    "could not build the Spotify for Artists address: {}";
inline constexpr std::string_view kWindowFailed =
    "could not open the Spotify for Artists sign-in window: {}";
inline constexpr std::string_view kSerializeFailed =
    "failed to serialize the Spotify for Artists session: {}";
inline constexpr std::string_view kParseFailed =
    "failed to parse the stored Spotify for Artists session: {}";
inline constexpr std::string_view kNoWindows = "no web view windows in this process";
}  // namespace messages

}  // namespace brindlecove::connectors::spotify_artist::types
