#pragma once

// An artist's monthly listeners, and world rank when shown, read from the public artist page:
// a plain request first checks that the network is up and the artist exists, then the page is
// loaded in a hidden window without cookies and its visible text read. One artist is read at
// most once in six hours unless the page asks for a manual refresh; the time of each read is
// kept in spotify_listener_reads.json.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_context.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::spotify_artist::listener_read {

inline constexpr std::string_view kStoreFile = "spotify_listener_reads.json";
inline constexpr std::string_view kPageHost = "open.spotify.com";
inline constexpr std::string_view kTitlePrefix = "bcv-monthly-listeners:";

struct MonthlyListenersReading {
    std::string artist_id;
    std::uint64_t monthly_listeners = 0;
    std::optional<std::uint32_t> world_rank;
    std::string read_at_iso;

    bool operator==(const MonthlyListenersReading&) const = default;
};
// {"artistId","monthlyListeners","worldRank","readAtIso"}
void to_json(nlohmann::ordered_json& out, const MonthlyListenersReading& reading);

enum class ListenerReadErrorKind {
    NoNetwork,
    TextNotFound,
    TimedOut,
    ArtistNotFound,
    RateLimited,
    Other
};

struct ListenerReadError {
    ListenerReadErrorKind kind = ListenerReadErrorKind::Other;
    std::string message;

    bool operator==(const ListenerReadError&) const = default;
};
std::string_view kind_name(ListenerReadErrorKind kind);
// {"kind","message"}
void to_json(nlohmann::ordered_json& out, const ListenerReadError& error);
ListenerReadError other(std::string message);

template <class T>
using Result = std::expected<T, ListenerReadError>;

// The waits; tests shorten them.
struct Timing {
    std::chrono::milliseconds check{8'000};
    std::chrono::milliseconds script_deadline{20'000};
    std::chrono::milliseconds wait{23'000};
};

// https://open.spotify.com/artist/{id}, the id percent-encoded as one path segment.
std::string page_address(std::string_view artist_id);

Result<MonthlyListenersReading> read_monthly_listeners(platform::AppContext& app,
                                                       const support::http::ClientFactory& http,
                                                       const std::filesystem::path& data_dir,
                                                       const std::string& artist_id,
                                                       bool manual_refresh,
                                                       const Timing& timing = {});

}  // namespace brindlecove::connectors::spotify_artist::listener_read
