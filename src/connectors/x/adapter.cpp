/*
 * Describes the X connector to the framework's FlowAdapter as compile-time members of one struct.
 * build instantiates that template over XFlows, so the manifest, the loaders, the flow steps, the
 * error mapping, the label and the counts are taken from there. No flow is run here and no state
 * is held.
 */
#include "connectors/x/adapter.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "connectors/framework/flow_adapter.hpp"
#include "connectors/x/cache.hpp"
#include "connectors/x/config.hpp"
#include "connectors/x/flow.hpp"
#include "connectors/x/registration.hpp"
#include "connectors/x/store.hpp"

namespace brindlecove::connectors::x::adapter {

namespace error = connectors::framework::error;
using types::XError;
using types::XErrorKind;

namespace {

// What the X adapter is made of; see FlowAdapter.
struct XFlows : connectors::framework::adapter::DefaultFlows<XFlows> {
    using Details = types::XAccountDetails;
    using Error = XError;

    static constexpr auto manifest = &x::manifest;
    // Matched by position: settings loader, token loader, cache loader.
    static constexpr connectors::framework::adapter::StoredState stored{
        &config::load_config, &store::load_tokens, &cache::load};
    // Positional as well: full fetch, browser sign-in, forced renewal, disconnect.
    static constexpr connectors::framework::adapter::FlowSteps flows{
        &flow::fetch_full_details_with_valid_token, &flow::login_with_browser, &flow::force_refresh,
        &flow::disconnect};
    // Needs the qualifier, as the bare name would mean this member itself.
    static constexpr auto to_connector_error = &adapter::to_connector_error;

    static std::optional<std::string> label(const Details& details) {
        return details.profile.username;
    }
    // Ten fetched posts give recent_posts = 10; none give 0, not a missing key.
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        return {{"recent_posts", static_cast<std::uint64_t>(details.recent_posts.size())}};
    }
};

}  // namespace

error::ConnectorError to_connector_error(XError failure) {
    return error::from_provider(std::move(failure));
}

std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<XFlows>>(context, clock);
}

}  // namespace brindlecove::connectors::x::adapter
