/*
 * Turns the session status into JSON for the page and supplies small helpers for the sign-in's
 * errors.
 */
#include "connectors/spotify_artist/types.hpp"

namespace brindlecove::connectors::spotify_artist::types {

void to_json(nlohmann::ordered_json& out, const ArtistSessionStatus& status) {
    out = nlohmann::ordered_json::object();
    out["state"] = support::json::to_json(status.state);
    // The key is written even without a capture time, then as null.
    out["capturedAtIso"] = status.captured_at_iso ? nlohmann::ordered_json(*status.captured_at_iso)
                                                  : nlohmann::ordered_json();
}

std::string_view kind_name(ArtistSignInKind kind) {
    // Whatever is not ConsentRequired is named "TimedOut", so a new kind needs its own branch.
    return kind == ArtistSignInKind::ConsentRequired ? "ConsentRequired" : "TimedOut";
}

ArtistSessionError other(std::string message) {
    return {ArtistSessionErrorKind::Other, std::move(message)};
}

}  // namespace brindlecove::connectors::spotify_artist::types
