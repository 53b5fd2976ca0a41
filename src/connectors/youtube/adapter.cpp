/*
 * Supplies the YouTube-specific parts that the framework's generic FlowAdapter is instantiated
 * with: where local state is read, which flow runs for each step, and how results and errors are
 * described. YoutubeFlows is a compile-time table of function pointers and small static functions,
 * and `build` joins it to a context and a clock. Failures cross into the framework through
 * to_connector_error, except those of the removal steps, which go through internal_failure.
 */
#include "connectors/youtube/adapter.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "connectors/framework/flow_adapter.hpp"
#include "connectors/framework/json_file.hpp"

#include "connectors/youtube/cache.hpp"
#include "connectors/youtube/config.hpp"
#include "connectors/youtube/extras_cache.hpp"
#include "connectors/youtube/flow.hpp"
#include "connectors/youtube/registration.hpp"
#include "connectors/youtube/store.hpp"

namespace brindlecove::connectors::youtube::adapter {

namespace error = connectors::framework::error;
using types::YoutubeError;
using types::YoutubeErrorKind;

namespace {

// What the YouTube adapter is made of; see FlowAdapter.
struct YoutubeFlows : connectors::framework::adapter::DefaultFlows<YoutubeFlows> {
    using Details = types::YoutubeChannelDetails;
    using Error = YoutubeError;

    static constexpr auto manifest = &youtube::manifest;
    // The entries are positional: configuration, tokens, then cached details. The lambda captures
    // nothing, so it can sit in a constexpr object.
    static constexpr connectors::framework::adapter::StoredState stored{
        &config::load_config, &store::load_tokens, [](const std::filesystem::path& data_dir) {
            // Only `details` is wanted from the cache record, so it is moved out of the by-value
            // parameter.
            return connectors::framework::json_file::mapped(
                cache::load(data_dir),
                [](types::YoutubeCache cache) { return std::move(cache.details); });
        }};
    static constexpr connectors::framework::adapter::FlowSteps flows{
        &flow::fetch_full_details_with_valid_token, &flow::login_with_browser, &flow::force_refresh,
        &flow::disconnect};
    static constexpr auto to_connector_error = &adapter::to_connector_error;
    // Every failure of the removal steps is reported as Internal with the step's message.
    static constexpr auto disconnect_failure =
        &connectors::framework::adapter::internal_failure<Error>;
    // The cache's second file, the extras'.
    static std::expected<void, std::string> other_caches(const std::filesystem::path& data_dir) {
        // The extras are loaded only to learn whether the file can be read; their content is
        // discarded.
        if (auto extras = cache::load_extras(data_dir); !extras)
            return std::unexpected(std::move(extras.error()));
        return {};
    }

    static std::optional<std::string> label(const Details& details) { return details.title; }
    static std::map<std::string, std::uint64_t> counts(const Details& details) {
        // Counts only the videos held in these details; an empty list still gives the entry, with
        // 0.
        return {{"recent_videos", static_cast<std::uint64_t>(details.recent_videos.size())}};
    }
};

}  // namespace

error::ConnectorError to_connector_error(YoutubeError failure) {
    return error::from_provider(std::move(failure));
}

std::unique_ptr<connectors::framework::adapter::ConnectorAdapter> build(
    const connectors::framework::registration::AdapterContext& context,
    const support::Clock& clock) {
    return std::make_unique<connectors::framework::adapter::FlowAdapter<YoutubeFlows>>(context,
                                                                                       clock);
}

}  // namespace brindlecove::connectors::youtube::adapter
