/*
 * Plugs the Facebook flows, settings, token stores and cache into the framework's generic
 * FlowAdapter. FacebookFlows is a set of static hooks with no data of its own, and build
 * instantiates the adapter over it. The health hook returns callbacks, so local state is read when
 * one of them is called, not when the adapter is built. Errors of the flows are FacebookError,
 * which to_connector_error maps for the framework.
 */
#include "connectors/facebook/adapter.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/config.hpp"
#include "connectors/facebook/flow.hpp"
#include "connectors/facebook/health.hpp"
#include "connectors/facebook/registration.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/facebook/token_upkeep.hpp"
#include "connectors/facebook/user_store.hpp"
#include "connectors/framework/flow_adapter.hpp"
#include "connectors/framework/health.hpp"
#include "connectors/framework/json_file.hpp"

namespace brindlecove::connectors::facebook::adapter {

namespace error = connectors::framework::error;
namespace health = connectors::framework::health;
using types::FacebookError;

namespace {

// What the Facebook Pages adapter is made of; see FlowAdapter.
struct FacebookFlows : connectors::framework::adapter::DefaultFlows<FacebookFlows> {
    using Details = types::FacebookAccountDetails;
    using Error = FacebookError;

    static constexpr auto manifest = &facebook::manifest;
    // The steps are matched by position, so this order must follow the one FlowSteps expects.
    static constexpr connectors::framework::adapter::FlowSteps flows{
        &flow::fetch_full_details_with_valid_token, &flow::login_with_browser, &flow::force_refresh,
        &flow::disconnect};
    // The qualification is needed: unqualified, the name would find this member inside its own
    // initializer.
    static constexpr auto to_connector_error = &adapter::to_connector_error;

    // Why the settings do not load, in the words the sign-in answers with.
    static std::optional<std::string> settings_problem() {
        return connectors::framework::adapter::problem_of(config::load_config());
    }
    static health::HealthSources health_sources(const std::filesystem::path& data_dir) {
        health::HealthSources sources;
        sources.settings_present = [] { return config::load_config().has_value(); };
        // Both loads answer in two layers, so a failed read and an absent token look the same to
        // the judgement: no page token, or no expiry.
        sources.token_state = [](std::int64_t now) {
            auto page = store::load_page_token();
            auto user = user_store::load_tokens();
            std::optional<std::int64_t> expires_at;
            if (user && *user)
                expires_at = (*user)->expires_at;
            return facebook::health::pages_token_state(page && *page, expires_at, now);
        };
        // Captures the directory by value, because the callback is returned and may run after the
        // reference parameter is gone.
        sources.cache_written_at = [data_dir] {
            return connectors::framework::json_file::mapped(
                cache::load(data_dir), [](const types::FacebookCache& cache) {
                    // One time per cached account; a cache without accounts hands over an empty
                    // list.
                    std::vector<std::int64_t> written;
                    for (const auto& [id, record] : cache.accounts)
                        written.push_back(record.cached_at_unix);
                    return health::latest_write_time(written);
                });
        };
        return sources;
    }
    static std::expected<Details, Error> sync(const std::filesystem::path& data_dir,
                                              const support::http::ClientFactory& http) {
        return flow::sync_full_details(data_dir, http);
    }
    static std::optional<std::string> label(const Details& details) { return details.name; }
    // A sync that found three managed Pages answers {"managed_pages": 3}.
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        return {{"managed_pages", static_cast<std::uint64_t>(details.managed_pages.size())}};
    }
};

}  // namespace

// Takes the failure by value so that its text can be moved on.
error::ConnectorError to_connector_error(FacebookError failure) {
    return error::from_provider(std::move(failure));
}

std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<FacebookFlows>>(context,
                                                                                        clock);
}

}  // namespace brindlecove::connectors::facebook::adapter
