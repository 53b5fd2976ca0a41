#pragma once

// The Spotify for Artists harvest: the figures of one identity's account, read as the shipped
// metrics mapping says, from pages loaded in hidden windows with the stored session's cookies or
// from JSON answers to requests that carry them. One identity is harvested at most once in six
// hours unless the page asks for a manual refresh; the time of each harvest is kept in
// spotify_artist_harvests.json.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connectors/spotify_artist/metrics_mapping.hpp"
#include "platform/app_context.hpp"
#include "platform/web_windows.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::spotify_artist::artist_harvest {

inline constexpr std::string_view kStoreFile = "spotify_artist_harvests.json";
inline constexpr std::string_view kMappingFile = "s4a-metrics.json";
inline constexpr std::string_view kTitlePrefix = "bcv-artist-harvest:";
inline constexpr std::string_view kAccountsHost = "accounts.spotify.com";

enum class ArtistHarvestErrorKind { NoSession, SessionExpired, Network, RateLimited, Other };

struct ArtistHarvestError {
    ArtistHarvestErrorKind kind = ArtistHarvestErrorKind::Other;
    std::string message;

    bool operator==(const ArtistHarvestError&) const = default;
};
std::string_view kind_name(ArtistHarvestErrorKind kind);
// {"kind","message"}
void to_json(nlohmann::ordered_json& out, const ArtistHarvestError& error);
ArtistHarvestError other(std::string message);

template <class T>
using Result = std::expected<T, ArtistHarvestError>;

struct HarvestResult {
    std::string captured_at_iso;
    std::vector<metrics_mapping::ResolvedMetric> metrics;
};
// {"capturedAtIso","metrics"}
void to_json(nlohmann::ordered_json& out, const HarvestResult& result);

// The waits; tests shorten them.
struct Timing {
    std::chrono::milliseconds request{15'000};
    std::chrono::milliseconds script_deadline{20'000};
    std::chrono::milliseconds settle{2'000};
    std::chrono::milliseconds page_wait{25'000};
};

Result<HarvestResult> harvest(platform::AppContext& app, const support::http::ClientFactory& http,
                              const std::string& identity_id, bool manual_refresh,
                              const Timing& timing = {});

Result<std::filesystem::path> mapping_resource_path(const platform::AppContext& app);
Result<metrics_mapping::MetricsMapping> load_mapping(const std::filesystem::path& path);

// The cookie store of one harvest, its own: opened when the harvest's first page is read, with
// the identity's stored cookies restored into it in stored order, shared by the harvest's pages
// and ended with the harvest, however it ends.
class HarvestStore {
  public:
    HarvestStore(platform::AppContext& app, std::vector<std::string> cookies)
        : app_(app), cookies_(std::move(cookies)) {}

    struct Open {
        platform::WebWindows& windows;
        platform::CookieStoreId store;
    };
    // The store, opened at the first call; why not when it cannot be (tried again next time).
    std::expected<Open, std::string> open();

  private:
    platform::AppContext& app_;
    std::vector<std::string> cookies_;
    std::shared_ptr<platform::WebWindows> windows_;
    platform::CookieStoreHandle handle_;  // ends before windows_ goes
};

Result<std::string> fetch_dom_text(HarvestStore& store, const metrics_mapping::MetricSource& metric,
                                   const Timing& timing);
Result<nlohmann::ordered_json> fetch_and_resolve_json_pointer(
    const support::http::ClientFactory& http, const std::vector<std::string>& cookies,
    const metrics_mapping::MetricSource& metric, const Timing& timing);

}  // namespace brindlecove::connectors::spotify_artist::artist_harvest
