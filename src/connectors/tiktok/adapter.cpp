/*
 * Plugs TikTok's functions into the framework's generic flow adapter. TikTokFlows is a
 * compile-time description: it names the functions that load stored state and run the sign-in,
 * fetch, refresh and disconnect steps, and tells how to label and count an account. build
 * instantiates FlowAdapter with that description and returns it behind the ConnectorAdapter
 * interface, while to_connector_error translates TikTok failures for it.
 */
#include "connectors/tiktok/adapter.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "connectors/framework/flow_adapter.hpp"
#include "connectors/tiktok/cache.hpp"
#include "connectors/tiktok/config.hpp"
#include "connectors/tiktok/flow.hpp"
#include "connectors/tiktok/registration.hpp"
#include "connectors/tiktok/store.hpp"

namespace brindlecove::connectors::tiktok::adapter {

namespace error = connectors::framework::error;
using types::TikTokError;

namespace {

// What the TikTok adapter is made of; see FlowAdapter.
struct TikTokFlows : connectors::framework::adapter::DefaultFlows<TikTokFlows> {
    using Details = types::TikTokAccountDetails;
    using Error = TikTokError;

    // The namespace qualifier is needed: a bare manifest would name this member, not the function.
    static constexpr auto manifest = &tiktok::manifest;
    // Filled by position: configuration, tokens, then cache.
    static constexpr connectors::framework::adapter::StoredState stored{
        &config::load_config, &store::load_tokens, &cache::load};
    // Also positional: fetch, sign in, refresh, disconnect.
    static constexpr connectors::framework::adapter::FlowSteps flows{
        &flow::fetch_full_details_with_valid_token, &flow::login_with_browser, &flow::force_refresh,
        &flow::disconnect};
    // Qualified for the same reason as manifest, since the member shares the function's name.
    static constexpr auto to_connector_error = &adapter::to_connector_error;

    static std::optional<std::string> label(const Details& details) {
        return details.profile.display_name;
    }
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        // Counts the videos held in the details, not the profile's video_count. With 20 fetched
        // videos the entry is 20, even if the account has 300.
        return {{"recent_videos", static_cast<std::uint64_t>(details.recent_videos.size())}};
    }
};

}  // namespace

error::ConnectorError to_connector_error(TikTokError failure) {
    return error::from_provider(std::move(failure));
}

std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<TikTokFlows>>(context,
                                                                                      clock);
}

}  // namespace brindlecove::connectors::tiktok::adapter
