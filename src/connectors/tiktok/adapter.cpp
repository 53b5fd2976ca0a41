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

    static constexpr auto manifest = &tiktok::manifest;
    static constexpr auto load_config = &config::load_config;
    static constexpr auto load_tokens = &store::load_tokens;
    static constexpr auto load_cache = &cache::load;
    static constexpr auto cache_file = cache::kCacheFile;
    static constexpr auto read_stored = &flow::fetch_full_details_with_valid_token;
    static constexpr auto sign_in_flow = &flow::login_with_browser;
    static constexpr auto renew_flow = &flow::force_refresh;
    static constexpr auto disconnect_flow = &flow::disconnect;
    static constexpr auto to_connector_error = &adapter::to_connector_error;

    static std::optional<std::string> label(const Details& details) {
        return details.profile.display_name;
    }
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        return {{"recent_videos", static_cast<std::uint64_t>(details.recent_videos.size())}};
    }
};

}  // namespace

error::ConnectorError to_connector_error(TikTokError failure) {
    return error::from_provider(types::provider_kind(failure.kind), std::move(failure.message));
}

std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<TikTokFlows>>(context,
                                                                                      clock);
}

}  // namespace brindlecove::connectors::tiktok::adapter
