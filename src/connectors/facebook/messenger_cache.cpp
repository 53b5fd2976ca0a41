/*
 * Keeps one conversation snapshot as JSON text in a file under the data directory and reads it
 * back. Errors leave as plain strings, so the caller chooses their error kind. A file whose text
 * does not parse counts as an empty cache, while a refused read is an error.
 */
#include "connectors/facebook/messenger_cache.hpp"

#include <exception>

#include <fmt/format.h>

#include "connectors/facebook/cache.hpp"
#include "connectors/framework/json_file.hpp"

namespace brindlecove::connectors::facebook::messenger_cache {

namespace json_file = connectors::framework::json_file;

std::optional<MessengerConversationsSnapshot> parse(std::string_view text) {
    auto snapshot = support::json::from_text<MessengerConversationsSnapshot>(text);
    if (!snapshot)
        return std::nullopt;
    return std::move(*snapshot);
}

std::expected<std::optional<MessengerConversationsSnapshot>, std::string> load(
    const std::filesystem::path& data_dir) {
    auto text = json_file::read_text(data_dir / kCacheFile);
    if (!text)
        return std::unexpected(text.error().message());
    // The outer layer holds a refused read, the inner one a file with no text to give. Only the
    // second is an ordinary empty cache.
    if (!*text)
        return std::nullopt;
    return parse(**text);
}

std::expected<void, std::string> save(const std::filesystem::path& data_dir,
                                      const MessengerConversationsSnapshot& snapshot) {
    std::string text;
    // The exception becomes a returned error before the file is touched, so a snapshot that cannot
    // be serialized leaves the earlier file in place.
    try {
        text = support::json::to_text(snapshot);
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("failed to serialize cache: {}", error.what()));
    }
    if (auto written = json_file::write_text(data_dir / kCacheFile, text); !written) {
        return std::unexpected(json_file::describe(
            written.error(), "failed to create cache directory: ", "failed to write cache file: "));
    }
    return {};
}

std::expected<void, std::string> clear(const std::filesystem::path& data_dir) {
    return cache::clear_file(data_dir / kCacheFile);
}

}  // namespace brindlecove::connectors::facebook::messenger_cache
