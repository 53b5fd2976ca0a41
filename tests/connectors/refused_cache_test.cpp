// A cache file that is there but refused (here: the person's own, open to everyone's writes) is
// no empty cache: every reader of the connectors' caches answers its refusal, naming the file,
// where a missing file reads as empty, and a load-change-save writes nothing over it.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/messenger_cache.hpp"
#include "connectors/facebook/pulled_pages.hpp"
#include "connectors/facebook/views.hpp"
#include "connectors/facebook_personal/cache.hpp"
#include "connectors/facebook_personal/flow.hpp"
#include "connectors/youtube/cache.hpp"
#include "connectors/youtube/extras_cache.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors {
namespace {

namespace fs = std::filesystem;

// A reader's refusal; none when it answered without one.
using Refusal = std::optional<std::string>;

// Brings the readers' differing result types down to one. The error is either a struct with a
// message or the text itself; because the check depends on T, only the matching branch is compiled
// for each type.
template <class T>
Refusal refusal_of(const T& answer) {
    // Asks only whether there is a value, so an empty list or an absent account inside a
    // successful answer still counts as no refusal.
    if (answer)
        return std::nullopt;
    if constexpr (requires { answer.error().message; })
        return answer.error().message;
    else
        return answer.error();
}

// A file that can't be opened gives an empty string, so a deleted file also fails the comparison
// with the kept text.
std::string text_of(const fs::path& file) {
    std::ostringstream out;
    out << std::ifstream(file).rdbuf();
    return out.str();
}

TEST(RefusedCache, EveryReaderAnswersTheRefusalAndNoUpdateWritesOverIt) {
    struct Case {
        std::string name;
        std::string_view file;
        std::function<Refusal(const fs::path& data)> read;
    };
    // Generic, because each update passes its own cache type. It changes nothing, so any
    // difference in the file comes from the update's own saving.
    const auto no_change = [](auto&) {};
    const std::vector<Case> cases = {
        {"the Pages' secondary list", facebook::cache::kCacheFile,
         [](const fs::path& data) {
             return refusal_of(facebook::views::cached_secondary_pages(data));
         }},
        {"a Page post's comments", facebook::cache::kCacheFile,
         [](const fs::path& data) {
             return refusal_of(facebook::views::cached_post_comments(data, "p"));
         }},
        {"the Pages' account", facebook::cache::kCacheFile,
         [](const fs::path& data) { return refusal_of(facebook::cache::cached_user(data)); }},
        {"an update of the Pages' cache", facebook::cache::kCacheFile,
         [&](const fs::path& data) {
             return refusal_of(facebook::cache::update(data, no_change));
         }},
        {"a recording in the Pages' ledger", facebook::pulled_pages::kLedgerFile,
         [](const fs::path& data) {
             return refusal_of(facebook::pulled_pages::record(data, "page-1"));
         }},
        {"the Messenger conversations", facebook::messenger_cache::kCacheFile,
         [](const fs::path& data) { return refusal_of(facebook::messenger_cache::load(data)); }},
        {"a profile post's comments", facebook_personal::cache::kCacheFile,
         [](const fs::path& data) {
             return refusal_of(facebook_personal::flow::cached_post_comments(data, "p"));
         }},
        {"an update of the profile's cache", facebook_personal::cache::kCacheFile,
         [&](const fs::path& data) {
             return refusal_of(facebook_personal::cache::update(data, no_change));
         }},
        {"an update of the channel's lists", youtube::cache::kExtrasCacheFile,
         [&](const fs::path& data) {
             return refusal_of(youtube::cache::update_extras(data, no_change));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir temp("bcv-refused-cache");
        const fs::path data = fs::canonical(temp.path());
        const fs::path file = data / c.file;

        EXPECT_EQ(c.read(data), std::nullopt) << "a missing file reads as empty";
        // An update or a recording may have created the file in the first pass. For the readers
        // that left none, remove just returns false.
        fs::remove(file);

        const std::string kept = R"({"kept":"as it was"})";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the mode changes and the reader runs.
        std::ofstream(file) << kept;
        // Set explicitly because the umask trims the mode of a new file: with 022, 0666 would
        // become 0644 and others could not write.
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        const Refusal refused = c.read(data);
        // Stops before the dereference below; it also ends the loop, and the trace names the case
        // that failed.
        ASSERT_NE(refused, std::nullopt);
        // Only the start is fixed, up to the colon after the quoted full path; the reason that
        // follows may vary.
        EXPECT_TRUE(refused->starts_with("could not use '" + file.string() + "': ")) << *refused;
        // Byte for byte: a save of a freshly defaulted cache would replace this text.
        EXPECT_EQ(text_of(file), kept);
    }
}

}  // namespace
}  // namespace brindlecove::connectors
