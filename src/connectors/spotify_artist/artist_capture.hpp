#pragma once

// The developer capture of the Spotify for Artists site's own requests: its records, errors,
// masking of secrets and the capture file's name and content. The window and the wait are in
// artist_capture_live.hpp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlecove::connectors::spotify_artist::artist_capture {

inline constexpr std::string_view kSwitch = "BCV_S4A_CAPTURE";
inline constexpr std::string_view kRelayPrefix = "bcv-artist-capture:";

struct CaptureOutcome {
    std::string file_path;
    std::uint64_t entries_captured = 0;
};
// {"filePath","entriesCaptured"}
void to_json(nlohmann::ordered_json& out, const CaptureOutcome& outcome);

enum class ArtistCaptureErrorKind { NoSession, NotArmed, Other };

struct ArtistCaptureError {
    ArtistCaptureErrorKind kind = ArtistCaptureErrorKind::Other;
    std::string message;

    bool operator==(const ArtistCaptureError&) const = default;
};
std::string_view kind_name(ArtistCaptureErrorKind kind);
// {"kind","message"}
void to_json(nlohmann::ordered_json& out, const ArtistCaptureError& error);
ArtistCaptureError other(std::string message);

template <class T>
using Result = std::expected<T, ArtistCaptureError>;

namespace messages {
inline constexpr std::string_view kNotArmed =
    "The Spotify for Artists capture kit is off. Start the app with BCV_S4A_CAPTURE=1 to use it.";
}  // namespace messages

// Whether a key or header name says it holds a secret: its ASCII letters and digits, lower-cased,
// contain cookie, authorization, auth, token, session, bearer, csrf or secret.
bool is_sensitive_key(std::string_view key);

// The address with the values of sensitive query pairs (and of sensitive pairs in a fragment
// written as pairs) replaced by "<redacted>"; a relative address is read against the site's
// root. Text that is not an address, or has no query and nothing to mask in its fragment, comes
// back unchanged.
std::string redact_url_query_params(std::string_view address);

// Masks a captured record in place: "url" members (any letter case) through
// redact_url_query_params, sensitive members whole, a response body preview by these same rules
// when it is JSON and by the free-text masking otherwise, everything else looked into.
void redact_captured_entry(nlohmann::json& value);

// "s4a-capture-{sanitized identity}-{%Y%m%dT%H%M%SZ}.json"
std::string capture_file_name(std::string_view identity_id,
                              std::chrono::system_clock::time_point when);

// The capture file's text: the records as a JSON array, two-space indentation, members of every
// object in byte order of their keys. Throws nlohmann's error when a text is not UTF-8.
std::string serialize(const std::vector<nlohmann::json>& records);

// The page script that relays the page's fetch and XMLHttpRequest calls through the title.
std::string capture_script();

}  // namespace brindlecove::connectors::spotify_artist::artist_capture
