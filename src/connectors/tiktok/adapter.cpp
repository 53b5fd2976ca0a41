#include "connectors/tiktok/adapter.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "connectors/framework/flow_adapter.hpp"
#include "connectors/framework/health.hpp"
#include "connectors/framework/token.hpp"
#include "connectors/tiktok/cache.hpp"
#include "connectors/tiktok/config.hpp"
#include "connectors/tiktok/flow.hpp"
#include "connectors/tiktok/registration.hpp"
#include "connectors/tiktok/store.hpp"

namespace brindlecove::connectors::tiktok::adapter {

namespace error = connectors::framework::error;
namespace health = connectors::framework::health;
using types::TikTokError;
using types::TikTokErrorKind;

namespace {

// What the TikTok adapter is made of; see FlowAdapter.
struct TikTokFlows {
    using Details = types::TikTokAccountDetails;
    using Error = TikTokError;
    using Reached = std::expected<Details, Error>;

    static connectors::framework::manifest::ConnectorManifest manifest() {
        return tiktok::manifest();
    }

    // Why the settings do not load, in the words the sign-in answers with.
    static std::optional<std::string> settings_problem() {
        return connectors::framework::adapter::problem_of(config::load_config());
    }
    static health::HealthSources health_sources(const std::filesystem::path& data_dir) {
        health::HealthSources sources;
        sources.settings_present = [] { return config::load_config().has_value(); };
        sources.token_state = [](std::int64_t now) {
            return connectors::framework::token::stored_expiry_state(store::load_tokens(), now);
        };
        sources.cache_written_at = [data_dir]() -> std::optional<std::int64_t> {
            auto details = cache::load(data_dir);
            if (!details)
                return std::nullopt;
            return details->cached_at_unix;
        };
        sources.cache_files = {data_dir / cache::kCacheFile};
        return sources;
    }

    static Reached restore(const std::filesystem::path& data_dir,
                           const support::http::ClientFactory& http) {
        return flow::fetch_full_details_with_valid_token(data_dir, http);
    }
    static Reached sign_in(const std::filesystem::path& data_dir,
                           const support::http::ClientFactory& http) {
        return flow::login_with_browser(data_dir, http);
    }
    static Reached sync(const std::filesystem::path& data_dir,
                        const support::http::ClientFactory& http) {
        return restore(data_dir, http);
    }
    static std::expected<void, Error> renew(const support::http::ClientFactory& http) {
        return flow::force_refresh(http);
    }
    static connectors::framework::adapter::Result<void> disconnect(
        const std::filesystem::path& data_dir) {
        if (auto removed = flow::disconnect(data_dir); !removed)
            return std::unexpected(adapter::to_connector_error(std::move(removed.error())));
        return {};
    }

    static std::optional<std::string> label(const Details& details) {
        return details.profile.display_name;
    }
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        return {{"recent_videos", static_cast<std::uint64_t>(details.recent_videos.size())}};
    }
    static bool is_not_connected(const Error& failure) {
        return failure.kind == TikTokErrorKind::NotConnected;
    }
    static error::ConnectorError to_connector_error(Error failure) {
        return adapter::to_connector_error(std::move(failure));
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
