/*
 * Describes Instagram to the shared FlowAdapter template: InstagramFlows gathers pointers to the
 * connector's stored state and flows, plus static functions that read the account details, and
 * build instantiates the template with it. No flow runs here; the struct only says which functions
 * the template has to work with. InstagramError values become connector errors through
 * to_connector_error, while removal failures have their own mapping.
 */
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
#include "connectors/instagram/cache.hpp"
#include "connectors/instagram/config.hpp"
#include "connectors/instagram/flow.hpp"
#include "connectors/instagram/registration.hpp"
#include "connectors/instagram/store.hpp"

namespace brindlecove::connectors::instagram::adapter {

namespace error = connectors::framework::error;
using types::InstagramError;

namespace {

// What the Instagram adapter is made of; see FlowAdapter.
struct InstagramFlows : connectors::framework::adapter::DefaultFlows<InstagramFlows> {
    using Details = types::InstagramAccountDetails;
    using Error = InstagramError;

    static constexpr auto manifest = &instagram::manifest;
    static constexpr connectors::framework::adapter::StoredState stored{
        &config::load_config, &store::load_tokens, &cache::load};
    // The pointers are matched by position, so their order must follow FlowSteps.
    static constexpr connectors::framework::adapter::FlowSteps flows{
        &flow::fetch_full_details_with_valid_token, &flow::login_with_browser, &flow::force_refresh,
        &flow::disconnect};
    // The qualifier is needed: unqualified, the name would find this member itself instead of the
    // namespace's function.
    static constexpr auto to_connector_error = &adapter::to_connector_error;
    // Every failure of the removal steps is reported as Internal with the step's message.
    static constexpr auto disconnect_failure =
        &connectors::framework::adapter::internal_failure<Error>;

    static std::optional<std::string> label(const Details& details) {
        return instagram::label_of(details);
    }
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        // Three media items give {"recent_media": 3}; an empty list keeps the key with 0. The cast
        // fixes the width the map expects.
        return {{"recent_media", static_cast<std::uint64_t>(details.recent_media.size())}};
    }
    // No linked account: the sync succeeded, with the notice as its one warning.
    static std::vector<std::string> warnings(const Details& details) {
        if (!details.permission_notice)
            return {};
        return {*details.permission_notice};
    }
};

}  // namespace

error::ConnectorError to_connector_error(InstagramError failure) {
    return error::from_provider(std::move(failure));
}

// Each call makes a new adapter, which the caller owns through the base type.
std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<InstagramFlows>>(context,
                                                                                         clock);
}

}  // namespace brindlecove::connectors::instagram::adapter
