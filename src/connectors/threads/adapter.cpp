#include "connectors/threads/adapter.hpp"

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
#include "connectors/threads/cache.hpp"
#include "connectors/threads/config.hpp"
#include "connectors/threads/flow.hpp"
#include "connectors/threads/registration.hpp"
#include "connectors/threads/store.hpp"

namespace brindlecove::connectors::threads::adapter {

namespace error = connectors::framework::error;
namespace health = connectors::framework::health;
using types::ThreadsError;
using types::ThreadsErrorKind;

namespace {

error::ProviderErrorKind provider_kind(ThreadsErrorKind kind) {
    switch (kind) {
        case ThreadsErrorKind::NotConnected:
            return error::ProviderErrorKind::NotConnected;
        case ThreadsErrorKind::AuthorizationRequired:
            return error::ProviderErrorKind::AuthorizationRequired;
        case ThreadsErrorKind::ConfigMissing:
            return error::ProviderErrorKind::ConfigMissing;
        case ThreadsErrorKind::Cancelled:
            return error::ProviderErrorKind::Cancelled;
        case ThreadsErrorKind::Network:
            return error::ProviderErrorKind::Network;
        case ThreadsErrorKind::RateLimited:
            return error::ProviderErrorKind::RateLimited;
        case ThreadsErrorKind::Other:
            return error::ProviderErrorKind::Other;
    }
    return error::ProviderErrorKind::Other;
}

// What the Threads adapter is made of; see FlowAdapter.
struct ThreadsFlows {
    using Details = types::ThreadsAccountDetails;
    using Error = ThreadsError;
    using Reached = std::expected<Details, Error>;

    static connectors::framework::manifest::ConnectorManifest manifest() {
        return threads::manifest();
    }

    // Why the settings do not load, in the words the sign-in answers with.
    static std::optional<std::string> settings_problem() {
        return connectors::framework::adapter::problem_of(config::load_config());
    }
    static std::vector<std::string> missing_settings() { return config::missing_settings(); }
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
        return {{"recent_threads", static_cast<std::uint64_t>(details.recent_threads.size())}};
    }
    // The snapshot's notice about the figures this connector does not read.
    static std::vector<std::string> warnings(const Details& details) {
        if (!details.insights_notice)
            return {};
        return {*details.insights_notice};
    }
    static bool is_not_connected(const Error& failure) {
        return failure.kind == ThreadsErrorKind::NotConnected;
    }
    static error::ConnectorError to_connector_error(Error failure) {
        return adapter::to_connector_error(std::move(failure));
    }
};

}  // namespace

error::ConnectorError to_connector_error(ThreadsError failure) {
    return error::from_provider(provider_kind(failure.kind), std::move(failure.message));
}

std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<ThreadsFlows>>(context,
                                                                                       clock);
}

}  // namespace brindlecove::connectors::threads::adapter
