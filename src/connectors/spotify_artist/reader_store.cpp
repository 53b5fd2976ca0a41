/*
 * Remembers when each id was last read and works out how much of the throttle remains. record
 * loads, changes and saves a file as one step inside the readers' generation, while minutes_left
 * is plain arithmetic on a store the caller has already loaded.
 */
#include "connectors/spotify_artist/reader_store.hpp"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "connectors/framework/json_file.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::spotify_artist::reader_store {

namespace json_file = connectors::framework::json_file;

std::expected<TimeStore, std::string> load(const std::filesystem::path& file) {
    auto text = json_file::read_text(file);
    if (!text)
        return std::unexpected(text.error().message());
    // The outer result carries a refusal, the inner optional whether there was any text to parse.
    if (!*text)
        return TimeStore{};
    return support::json::from_text<TimeStore>(**text).value_or(TimeStore{});
}

connectors::framework::SignInGeneration& generation() {
    // The mutex is declared first because the generation refers to it; statics are destroyed in
    // reverse order, so it also outlives the generation.
    static std::mutex lock;
    static connectors::framework::SignInGeneration generation(lock);
    return generation;
}

void record(std::uint64_t started, const std::filesystem::path& file, const std::string& id,
            std::int64_t unix_seconds) {
    try {
        // Under the readers' lock, held by the generation's write.
        (void)generation().write_in_generation(started, [&] {
            // Loaded inside the generation's write, so entries saved by other reads since this one
            // began are kept.
            auto store = load(file);
            if (!store)
                return;
            (*store)[id] = unix_seconds;
            (void)json_file::save(file, *store);
        });
    } catch (const std::exception&) {
        // Recording is best effort: a read that succeeded still answers.
    }
}

std::optional<std::string> minutes_left(const TimeStore& store, std::string_view id,
                                        std::int64_t now) {
    const auto found = store.find(std::string(id));
    if (found == store.end())
        return std::nullopt;
    const std::int64_t age = support::time::saturating_sub(now, found->second);
    if (age >= kThrottleSeconds)
        return std::nullopt;
    // At an age of 21,000 s, 600 s remain and the result is "10"; at 21,541 s the last 59 s round
    // up to "1". Subtracting as doubles keeps a saturated negative age from overflowing.
    const double minutes = std::max(
        std::ceil((static_cast<double>(kThrottleSeconds) - static_cast<double>(age)) / 60.0), 1.0);
    return fmt::format("{:.0f}", minutes);
}

std::string_view plural(std::string_view minutes) {
    return minutes == "1" ? "" : "s";
}

}  // namespace brindlecove::connectors::spotify_artist::reader_store
