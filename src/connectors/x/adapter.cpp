#include "connectors/x/adapter.hpp"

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
#include "connectors/x/cache.hpp"
#include "connectors/x/config.hpp"
#include "connectors/x/flow.hpp"
#include "connectors/x/registration.hpp"
#include "connectors/x/store.hpp"

namespace brindlecove::connectors::x::adapter {

namespace error = connectors::framework::error;
namespace health = connectors::framework::health;
using types::XError;
using types::XErrorKind;

namespace {

error::ProviderErrorKind provider_kind(XErrorKind kind) {
    switch (kind) {
        case XErrorKind::NotConnected:
            return error::ProviderErrorKind::NotConnected;
        case XErrorKind::AuthorizationRequired:
            return error::ProviderErrorKind::AuthorizationRequired;
        case XErrorKind::ConfigMissing:
            return error::ProviderErrorKind::ConfigMissing;
        case XErrorKind::Cancelled:
            return error::ProviderErrorKind::Cancelled;
        case XErrorKind::Network:
            return error::ProviderErrorKind::Network;
        case XErrorKind::Other:
            return error::ProviderErrorKind::Other;
    }
    return error::ProviderErrorKind::Other;
}

// What the X adapter is made of; see FlowAdapter.
struct XFlows {
    using Details = types::XAccountDetails;
    using Error = XError;
    using Reached = std::expected<Details, Error>;

    static connectors::framework::manifest::ConnectorManifest manifest() { return x::manifest(); }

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
    // A sync is the restore's read: the account afresh with the stored sign-in.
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
            return std::unexpected(to_connector_error(std::move(removed.error())));
        return {};
    }

    static std::optional<std::string> label(const Details& details) {
        return details.profile.username;
    }
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        return {{"recent_posts", static_cast<std::uint64_t>(details.recent_posts.size())}};
    }
    static bool is_not_connected(const Error& failure) {
        return failure.kind == XErrorKind::NotConnected;
    }
    static error::ConnectorError to_connector_error(Error failure) {
        return adapter::to_connector_error(std::move(failure));
    }
};

}  // namespace

error::ConnectorError to_connector_error(XError failure) {
    return error::from_provider(provider_kind(failure.kind), std::move(failure.message));
}

std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<XFlows>>(context, clock);
}

}  // namespace brindlecove::connectors::x::adapter
