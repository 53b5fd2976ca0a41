// A power cut in the middle of a write, played as SIGKILL: a child process writes one file
// 1,000 times over while the parent kills it at a random moment, 200 times in a row. After each
// kill the file must be one complete version (it reads, and it is exactly one of the versions
// written), and once a later write has succeeded no temporary file may be left beside it.
// Three writers: the atomic write itself, the extras cache's locked read-modify-write and the
// encrypted local store.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "connectors/youtube/extras_cache.hpp"
#include "runtime/local_store.hpp"
#include "support/atomic_file.hpp"
#include "support/json.hpp"
#include "support/read_file.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = brindlecove::support::json;
using brindlecove::testing::TempDir;

constexpr int kWritesPerChild = 1000;
constexpr int kKills = 200;

// Version n of the plain file: large enough that a torn write would be seen.
std::string version_text(int n) {
    return fmt::format(R"({{"version":{},"fill":"{}"}})", n, std::string(32 * 1024, 'a' + n % 26));
}

// One writer under test: `write(n)` writes version n (in the child); `read()` answers the
// version the file holds, none when it is not one complete version.
struct Writer {
    std::string name;
    std::function<void(const fs::path& dir, int n)> write;
    std::function<std::optional<std::int64_t>(const fs::path& dir)> read;
};

std::optional<std::int64_t> read_plain(const fs::path& dir) {
    const std::string text = brindlecove::support::read_file(dir / "cache.json").value_or("");
    auto parsed = json::parse_json(text);
    if (!parsed || !parsed->contains("version"))
        return std::nullopt;
    const int n = (*parsed)["version"].get<int>();
    if (text != version_text(n))
        return std::nullopt;
    return n;
}

std::optional<std::int64_t> read_extras(const fs::path& dir) {
    const std::string text =
        brindlecove::support::read_file(dir / "youtube_extras_cache.json").value_or("");
    auto extras =
        json::from_text<brindlecove::connectors::youtube::types::YoutubeExtrasCache>(text);
    if (!extras || !extras->playlists_first_page)
        return std::nullopt;
    return extras->playlists_first_page->cached_at_unix;
}

// Counts the files in `dir` whose name ends in ".tmp".
int temporary_files(const fs::path& dir) {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        count += entry.path().filename().string().ends_with(".tmp") ? 1 : 0;
    return count;
}

class CrashConsistencyTest : public ::testing::Test {
  protected:
    // Writes versions 1…kWritesPerChild in a child, kills it after a random delay, and checks
    // the file; kKills times.
    void kill_while_writing(const Writer& writer) {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> delay_us(0, 20000);
        writer.write(dir_.path(), 0);
        int torn = 0;
        int killed_mid_run = 0;
        for (int kill = 0; kill < kKills; ++kill) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                for (int n = 1; n <= kWritesPerChild; ++n)
                    writer.write(dir_.path(), n);
                ::_exit(0);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            killed_mid_run += WIFSIGNALED(status) ? 1 : 0;
            const auto version = writer.read(dir_.path());
            if (!version) {
                ++torn;
                ADD_FAILURE() << writer.name << ": kill " << kill << " left no complete version";
                continue;
            }
            EXPECT_LE(*version, kWritesPerChild) << writer.name;
        }
        EXPECT_EQ(torn, 0) << writer.name;
        // Most kills must land while the child writes, or the test proves nothing.
        EXPECT_GT(killed_mid_run, kKills / 2) << writer.name;

        // A later successful write leaves no temporary file of the killed writers behind.
        writer.write(dir_.path(), 1);
        EXPECT_EQ(writer.read(dir_.path()), 1) << writer.name;
        EXPECT_EQ(temporary_files(dir_.path()), 0) << writer.name;
    }

    TempDir dir_{"brindlecove-crash-consistency"};
};

TEST_F(CrashConsistencyTest, AtomicWriteLeavesOneCompleteVersion) {
    kill_while_writing({"write_atomic",
                        [](const fs::path& dir, int n) {
                            const int folder =
                                ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                            (void)brindlecove::support::atomic_file::write_atomic_at(
                                folder, "cache.json", version_text(n));
                            ::close(folder);
                        },
                        read_plain});
}

TEST_F(CrashConsistencyTest, LockedReadModifyWriteLeavesOneCompleteVersion) {
    namespace types = brindlecove::connectors::youtube::types;
    kill_while_writing(
        {"update_extras",
         [](const fs::path& dir, int n) {
             (void)brindlecove::connectors::youtube::cache::update_extras(
                 dir, [n](types::YoutubeExtrasCache& extras) {
                     types::YoutubeCachedPage<types::YoutubePlaylist> page;
                     page.cached_at_unix = n;
                     page.page.items.resize(
                         50, types::YoutubePlaylist{.playlist_id = "PL" + std::to_string(n),
                                                    .title = std::string(500, 't')});
                     extras.playlists_first_page = std::move(page);
                 });
         },
         read_extras});
}

TEST_F(CrashConsistencyTest, LocalStoreLeavesOneCompleteVersion) {
    namespace local_store = brindlecove::runtime::local_store;
    // The key is made before the first fork, so every child holds the same one.
    auto backend = std::make_shared<brindlecove::testing::MemorySecretBackend>();
    auto store = std::make_shared<local_store::LocalStore>(backend);
    kill_while_writing({"local_store",
                        [store](const fs::path& dir, int n) {
                            (void)store->save(dir, "cloud_auth_session", version_text(n));
                        },
                        [store](const fs::path& dir) -> std::optional<std::int64_t> {
                            // A fresh store reads the file as another process would.
                            auto loaded = store->load(dir, "cloud_auth_session");
                            if (!loaded || !*loaded)
                                return std::nullopt;
                            auto parsed = json::parse_json(**loaded);
                            if (!parsed)
                                return std::nullopt;
                            const int n = (*parsed)["version"].get<int>();
                            if (**loaded != version_text(n))
                                return std::nullopt;
                            return n;
                        }});
}

}  // namespace
