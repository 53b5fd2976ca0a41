#include "connectors/spotify_artist/types.hpp"

namespace brindlecove::connectors::spotify_artist::types {

void to_json(nlohmann::ordered_json& out, const ArtistSessionStatus& status) {
    out = nlohmann::ordered_json::object();
    out["state"] = support::json::to_json(status.state);
    out["capturedAtIso"] = status.captured_at_iso ? nlohmann::ordered_json(*status.captured_at_iso)
                                                  : nlohmann::ordered_json();
}

std::string_view kind_name(ArtistSessionErrorKind kind) {
    switch (kind) {
        case ArtistSessionErrorKind::ConsentRequired:
            return "ConsentRequired";
        case ArtistSessionErrorKind::Cancelled:
            return "Cancelled";
        case ArtistSessionErrorKind::TimedOut:
            return "TimedOut";
        case ArtistSessionErrorKind::Other:
            break;
    }
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const ArtistSessionError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    out["message"] = error.message;
}

ArtistSessionError other(std::string message) {
    return {ArtistSessionErrorKind::Other, std::move(message)};
}

}  // namespace brindlecove::connectors::spotify_artist::types
