/*
 * Fits the Threads functions into the framework's generic FlowAdapter. ThreadsFlows is a
 * compile-time table with no data of its own: it names the functions for local state and for the
 * account flows, and derives the label, counts and warnings from fetched details. build
 * instantiates the adapter with that table, and to_connector_error translates failures for it.
 */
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
#include "connectors/threads/cache.hpp"
#include "connectors/threads/config.hpp"
#include "connectors/threads/flow.hpp"
#include "connectors/threads/registration.hpp"
#include "connectors/threads/store.hpp"

namespace brindlecove::connectors::threads::adapter {

namespace error = connectors::framework::error;
using types::ThreadsError;
using types::ThreadsErrorKind;

namespace {

// What the Threads adapter is made of; see FlowAdapter.
struct ThreadsFlows : connectors::framework::adapter::DefaultFlows<ThreadsFlows> {
    using Details = types::ThreadsAccountDetails;
    using Error = ThreadsError;

    static constexpr auto manifest = &threads::manifest;
    static constexpr connectors::framework::adapter::StoredState stored{
        &config::load_config, &store::load_tokens, &cache::load};
    // Filled by position: fetch, login, refresh, disconnect. Keep FlowSteps' order, since two
    // functions of the same type could be swapped without a compile error.
    static constexpr connectors::framework::adapter::FlowSteps flows{
        &flow::fetch_full_details_with_valid_token, &flow::login_with_browser, &flow::force_refresh,
        &flow::disconnect};
    // The qualification is needed: inside the class the bare name would mean this member itself,
    // not the namespace's function.
    static constexpr auto to_connector_error = &adapter::to_connector_error;

    static std::vector<std::string> missing_settings() { return config::missing_settings(); }
    static std::optional<std::string> label(const Details& details) {
        return details.profile.username;
    }
    // An account without threads still gets the entry, with the value 0.
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        return {{"recent_threads", static_cast<std::uint64_t>(details.recent_threads.size())}};
    }
    // The snapshot's notice about the figures this connector does not read.
    static std::vector<std::string> warnings(const Details& details) {
        // No notice means an empty list; otherwise the list holds exactly that one text.
        if (!details.insights_notice)
            return {};
        return {*details.insights_notice};
    }
};

}  // namespace

error::ConnectorError to_connector_error(ThreadsError failure) {
    return error::from_provider(std::move(failure));
}

std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    // Handed back as the interface type, because ThreadsFlows is local to this source file and
    // callers cannot name it.
    return std::make_unique<connectors::framework::adapter::FlowAdapter<ThreadsFlows>>(context,
                                                                                       clock);
}

}  // namespace brindlecove::connectors::threads::adapter
