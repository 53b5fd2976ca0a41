#include "connectors/instagram/adapter.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connectors/framework/flow_adapter.hpp"
#include "connectors/framework/health.hpp"
#include "connectors/framework/token.hpp"
#include "connectors/instagram/cache.hpp"
#include "connectors/instagram/config.hpp"
#include "connectors/instagram/flow.hpp"
#include "connectors/instagram/registration.hpp"
#include "connectors/instagram/store.hpp"

namespace brindlecove::connectors::instagram::adapter {

namespace error = connectors::framework::error;
namespace health = connectors::framework::health;
using types::InstagramError;
using types::InstagramErrorKind;

namespace {

// What the Instagram adapter is made of; see FlowAdapter.
struct InstagramFlows {
    using Details = types::InstagramAccountDetails;
    using Error = InstagramError;
    using Reached = std::expected<Details, Error>;

    static connectors::framework::manifest::ConnectorManifest manifest() {
        return instagram::manifest();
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

    // Every failure of the removal steps is reported as Internal with the step's message.
    static connectors::framework::adapter::Result<void> disconnect(
        const std::filesystem::path& data_dir) {
        if (auto removed = flow::disconnect(data_dir); !removed)
            return std::unexpected(error::ConnectorError{error::ConnectorErrorKind::Internal,
                                                         std::move(removed.error().message)});
        return {};
    }

    static std::optional<std::string> label(const Details& details) {
        return instagram::label_of(details);
    }
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        return {{"recent_media", static_cast<std::uint64_t>(details.recent_media.size())}};
    }
    // No linked account: the sync succeeded, with the notice as its one warning.
    static std::vector<std::string> warnings(const Details& details) {
        if (!details.permission_notice)
            return {};
        return {*details.permission_notice};
    }
    static bool is_not_connected(const Error& failure) {
        return failure.kind == InstagramErrorKind::NotConnected;
    }
    static error::ConnectorError to_connector_error(Error failure) {
        return adapter::to_connector_error(std::move(failure));
    }
};

}  // namespace

error::ConnectorError to_connector_error(InstagramError failure) {
    return error::from_provider(types::provider_kind(failure.kind), std::move(failure.message));
}

std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<InstagramFlows>>(context,
                                                                                         clock);
}

}  // namespace brindlecove::connectors::instagram::adapter
