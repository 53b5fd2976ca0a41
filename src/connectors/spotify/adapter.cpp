/*
 * Plugs the Spotify connector into the framework's generic FlowAdapter. SpotifyFlows is a
 * compile-time table: it names the functions that load state and run the flows, and it turns
 * account details into the label, counts and warnings the connector interface shows. `build`
 * creates the adapter from that table, and failures leave through to_connector_error, except those
 * of a disconnect.
 */
#include "connectors/spotify/adapter.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "connectors/framework/flow_adapter.hpp"
#include "connectors/spotify/cache.hpp"
#include "connectors/spotify/config.hpp"
#include "connectors/spotify/flow.hpp"
#include "connectors/spotify/registration.hpp"
#include "connectors/spotify/store.hpp"

namespace brindlecove::connectors::spotify::adapter {

namespace error = connectors::framework::error;
using types::SpotifyError;
using types::SpotifyErrorKind;

namespace {

// What the Spotify adapter is made of; see FlowAdapter.
struct SpotifyFlows : connectors::framework::adapter::DefaultFlows<SpotifyFlows> {
    using Details = types::SpotifyAccountDetails;
    using Error = SpotifyError;

    // The qualified name is required: a bare `manifest` would refer to the member being declared.
    static constexpr auto manifest = &spotify::manifest;
    // Given by position: settings, stored tokens, then the cache.
    static constexpr connectors::framework::adapter::StoredState stored{
        &config::load_config, &store::load_tokens, &cache::load};
    // Also given by position: the fetch with token upkeep, the browser sign-in, the forced renewal
    // and the disconnect.
    static constexpr connectors::framework::adapter::FlowSteps flows{
        &flow::fetch_full_details_with_valid_token, &flow::login_with_browser, &flow::force_refresh,
        &flow::disconnect};
    // The `adapter::` prefix picks the free function declared in this namespace; without it the
    // member would name itself.
    static constexpr auto to_connector_error = &adapter::to_connector_error;
    // Every failure of the removal steps is reported as Internal with the step's message.
    static constexpr auto disconnect_failure =
        &connectors::framework::adapter::internal_failure<Error>;

    // Calls sync_full_details, a different function from the fetch listed in `flows`, so a change
    // to one of the two does not by itself reach the other.
    static std::expected<Details, Error> sync(const std::filesystem::path& data_dir,
                                              const support::http::ClientFactory& http) {
        return flow::sync_full_details(data_dir, http);
    }
    // An account without a display name yields no label; no substitute such as the connector's
    // name is put in here.
    static std::optional<std::string> label(const Details& details) { return details.display_name; }
    // Empty sections are still listed: an account with 3 top tracks and no playlists gives
    // "top_tracks" 3 and "playlists" 0. The map sorts by key, so the order written here does not
    // carry over to a reader.
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        return {{"recently_played", details.recently_played.size()},
                {"top_tracks", details.top_tracks.size()},
                {"top_artists", details.top_artists.size()},
                {"saved_tracks", details.saved_tracks.size()},
                {"playlists", details.playlists.size()}};
    }
    // "{section}: {message}" for each failed section, in their order.
    static std::vector<std::string> warnings(const Details& details) {
        // Details without warnings give an empty list, so a section that failed shows up here
        // while the counts alone would only show its size.
        std::vector<std::string> out;
        out.reserve(details.warnings.size());
        for (const auto& warning : details.warnings)
            out.push_back(fmt::format("{}: {}", warning.section, warning.message));
        return out;
    }
};

}  // namespace

// The failure is taken by value so that it can be moved into the framework's shared conversion.
error::ConnectorError to_connector_error(SpotifyError failure) {
    return error::from_provider(std::move(failure));
}

// Returned as the interface type, which keeps SpotifyFlows private to this source.
std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<SpotifyFlows>>(context,
                                                                                       clock);
}

}  // namespace brindlecove::connectors::spotify::adapter
