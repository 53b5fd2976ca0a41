// The jobs file: newest first and stable, replace in place or append, the refusal of a damaged
// file, no write once the store's generation has ended, and upserts from many threads at once.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "publishing/store.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace store = brindlecove::publishing::store;
using brindlecove::testing::TempDir;
using namespace brindlecove::publishing::types;

// Exercises the store through its public calls on a data directory that does not exist at first,
// and checks the results both through load and get and as raw text on disk. job() builds a small
// draft record whose two times are equal, so the created time alone sets its place in the list;
// write() plants file contents and text_of() reads them back. Reading and upserting treat a
// damaged file differently, and the tests hold both to it. The generation is reached through
// store::generation(), so a test asks for the current number instead of assuming one.
PublishJobRecord job(std::string id, std::int64_t created,
                     PublishPlatform platform = PublishPlatform::Tiktok) {
    return PublishJobRecord{std::move(id),  platform, nlohmann::json{{"videoPath", "/v.mp4"}},
                            state::Draft{}, created,  created};
}

// Returns the exact bytes, or an empty string if the file cannot be opened, so a comparison with
// planted text fails when the file has gone.
std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the parent directories first, because the data directory is normally made by the first
// upsert. Earlier contents are replaced.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> ids(const std::vector<PublishJobRecord>& jobs) {
    std::vector<std::string> out;
    for (const auto& j : jobs)
        out.push_back(j.id);
    return out;
}

class JobStore : public ::testing::Test {
  protected:
    TempDir dir_{"brindlecove-publish-store"};
    fs::path data() const { return dir_ / "data"; }
    fs::path file() const { return data() / "publishing_jobs.json"; }
};

TEST_F(JobStore, FirstUpsertCreatesTheDirectoryAndFile) {
    // A directory that does not exist yet is an ordinary empty list and not an error.
    EXPECT_TRUE(store::load(data()).value().empty());
    ASSERT_TRUE(store::upsert(data(), job("a", 1)));
    // Pins the file format byte for byte: key names and order, no whitespace, and the state as an
    // object with its status.
    EXPECT_EQ(text_of(file()),
              R"([{"id":"a","platform":"tiktok","payload":{"videoPath":"/v.mp4"},)"
              R"("state":{"status":"draft"},"createdAtUnix":1,"updatedAtUnix":1}])");
    EXPECT_EQ(store::get(data(), "a").value(), job("a", 1));
}

TEST_F(JobStore, ReadsNewestFirstAndStable) {
    ASSERT_TRUE(store::upsert(data(), job("old", 100)));
    ASSERT_TRUE(store::upsert(data(), job("new", 200)));
    ASSERT_TRUE(store::upsert(data(), job("tie1", 150)));
    ASSERT_TRUE(store::upsert(data(), job("tie2", 150)));
    ASSERT_TRUE(store::upsert(data(), job("fb", 300, PublishPlatform::Facebook)));
    // tie1 and tie2 share the time 150, so only a stable sort keeps the one stored first ahead. fb
    // was stored last and leads because of its time, 300.
    EXPECT_EQ(ids(store::load(data()).value()),
              (std::vector<std::string>{"fb", "new", "tie1", "tie2", "old"}));
    EXPECT_EQ(ids(store::load_platform(data(), PublishPlatform::Tiktok).value()),
              (std::vector<std::string>{"new", "tie1", "tie2", "old"}));
}

TEST_F(JobStore, ReplacesInPlaceOrAppends) {
    ASSERT_TRUE(store::upsert(data(), job("a", 100)));
    ASSERT_TRUE(store::upsert(data(), job("b", 200)));
    auto changed = job("a", 100);
    changed.state = state::Failed{"boom"};
    ASSERT_TRUE(store::upsert(data(), changed));
    // The list is written newest first as read; the replaced record keeps its place there.
    EXPECT_EQ(ids(store::load(data()).value()), (std::vector<std::string>{"b", "a"}));
    // The lookup has two layers: the outer result says whether the file could be read, the inner
    // optional whether the id was found.
    EXPECT_EQ(store::get(data(), "a").value()->state, PublishJobState(state::Failed{"boom"}));
    ASSERT_TRUE(store::upsert(data(), job("c", 50)));
    // A new id goes last in the file.
    EXPECT_EQ(ids(store::parse_jobs(text_of(file())).value()),
              (std::vector<std::string>{"b", "a", "c"}));
    // An unknown id is a successful lookup without a record, not an error.
    EXPECT_EQ(store::get(data(), "missing").value(), std::nullopt);
}

TEST_F(JobStore, UnreadableFilesReadAsNoJobs) {
    for (const std::string text : {"[]", "[]  \n"}) {
        write(file(), text);
        EXPECT_TRUE(store::load(data()).value().empty()) << text;
    }
    // Whitespace after the array is fine but other text is not. In the last case a single record
    // with an unknown status makes the whole file read as empty; no records are salvaged from it.
    for (const std::string text :
         {"[] x", "not json",
          R"([{"id":"a","platform":"tiktok","payload":null,)"
          R"("state":{"status":"gone"},"createdAtUnix":1,"updatedAtUnix":1}])"}) {
        write(file(), text);
        EXPECT_TRUE(store::load(data()).value().empty()) << text;
        EXPECT_EQ(store::get(data(), "a").value(), std::nullopt) << text;
    }
}

// An upsert rewrites the whole list, so treating a damaged file as empty, as load does, would
// replace everything in it with the one new record. It has to fail before it writes and leave the
// bytes alone.
TEST_F(JobStore, UpsertRefusesADamagedFileAndLeavesItAsItWas) {
    const std::string damaged = R"([{"id":"a","platform":"tiktok"} trailing)";
    write(file(), damaged);
    auto stored = store::upsert(data(), job("b", 1));
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("failed to read publish jobs file: ")) << stored.error();
    EXPECT_EQ(text_of(file()), damaged);

    fs::remove(file());
    fs::create_directories(file());  // a directory where the file should be
    stored = store::upsert(data(), job("b", 1));
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("failed to read publish jobs file: ")) << stored.error();
}

// A jobs file that is not the person's own (another user's, open to others' writes, another
// user's link to a file elsewhere) lists no job as theirs: the list and the lookup answer the
// refusal, and an upsert refuses it, naming it and its fix, and leaves it as it was. Giving a
// file away takes root; that case is skipped otherwise.
TEST_F(JobStore, APlantedJobsFileIsNotTheirs) {
    // A well-formed file with a valid record, so only who owns it or may write to it can be the
    // reason for refusing it.
    const std::string planted =
        R"([{"id":"theirs","platform":"tiktok","payload":{"caption":"not mine"},)"
        R"("state":{"status":"draft"},"createdAtUnix":1,"updatedAtUnix":1}])";
    struct Case {
        std::string name;
        bool needs_root;
        std::function<void()> plant;
        // A format pattern: {0} stands for the path of the jobs file, which is known only once the
        // fixture exists. Hence fmt::runtime below.
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"another user's, open to everyone", true,
         [&] {
             write(file(), planted);
             ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(file().c_str(), 0666), 0);
         },
         "it belongs to another user; to remove it (that user's, not yours), run:\nrm -- '{0}'"},
        {"ours, open to everyone", false,
         [&] {
             write(file(), planted);
             // Set explicitly because the umask normally takes the write bits for others away when
             // a file is created.
             ASSERT_EQ(::chmod(file().c_str(), 0666), 0);
         },
         "other users can write to it; to take their write access away, run:\nchmod go-w '{0}'"},
        {"another user's link to a file elsewhere", true,
         [&] {
             write(dir_ / "elsewhere.json", planted);
             fs::create_directories(data());
             fs::create_symlink(dir_ / "elsewhere.json", file());
             // lchown changes the owner of the link itself; chown would follow it and give away
             // elsewhere.json instead.
             ASSERT_EQ(::lchown(file().c_str(), 65534, 65534), 0);
         },
         "a symbolic link another user made; to remove the link (what it leads to stays), "
         "run:\nrm -- '{0}'"},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.name);
        // Clears what the previous case planted. remove_all deletes a link without following it,
        // so elsewhere.json, which lies outside the data directory, is not touched.
        fs::remove_all(data());
        // An ASSERT inside plant ends only the lambda: its failure is recorded, but the checks
        // below still run.
        c.plant();
        // Refused, not empty: the list says what is wrong instead of losing the person's drafts.
        const std::string refused = "failed to read publish jobs file: could not use '" +
                                    file().string() +
                                    "': " + fmt::format(fmt::runtime(c.reason), file().string());
        const auto listed = store::load(data());
        ASSERT_FALSE(listed);
        EXPECT_TRUE(listed.error().starts_with(refused)) << listed.error();
        const auto got = store::get(data(), "theirs");
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().starts_with(refused)) << got.error();
        EXPECT_FALSE(store::load_platform(data(), PublishPlatform::Tiktok));
        const auto stored = store::upsert(data(), job("mine", 2));
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error(), "failed to read publish jobs file: could not use '" +
                                      file().string() +
                                      "': " + fmt::format(fmt::runtime(c.reason), file().string()));
        // In the link case this reads through the link, so it shows that the file elsewhere was
        // not written either.
        EXPECT_EQ(text_of(file()), planted) << "the planted file changed";
    }
}

// An upsert begun in a generation that has ended since (the jobs were cleared) writes nothing,
// not even into a file removed meanwhile; one begun afterwards writes.
TEST_F(JobStore, AnUpsertOfAnEndedSessionWritesNothing) {
    const std::uint64_t before = store::generation().current();
    ASSERT_TRUE(store::upsert(data(), before, job("a", 1)));
    // The jobs file is removed inside the callback, as part of ending the generation; the late
    // upsert below still carries the old number.
    store::generation().end_generation([&] { fs::remove(file()); });
    auto late = store::upsert(data(), before, job("b", 2));
    ASSERT_TRUE(late);
    // Coming too late is not an error: the call succeeds and only the outcome says that nothing
    // was written. A caller that must know whether the job was stored has to look at it.
    EXPECT_EQ(*late, store::SignInGeneration::Outcome::ended);
    EXPECT_FALSE(fs::exists(file()));
    auto next = store::upsert(data(), store::generation().current(), job("c", 3));
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, store::SignInGeneration::Outcome::written);
    EXPECT_EQ(ids(store::load(data()).value()), (std::vector<std::string>{"c"}));
}

TEST_F(JobStore, ADirectoryThatCannotBeCreated) {
    // A regular file stands where a parent directory is needed, so creating the directory fails
    // whatever the user's rights, root included.
    write(dir_ / "plain", "x");
    auto stored = store::upsert(dir_ / "plain" / "data", job("a", 1));
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("failed to create cache directory: ")) << stored.error();
}

// 16 threads with 5 rounds each make 80 upserts of 16 ids. Each one reads the list, changes it and
// writes it back; if two overlapped, the later write would drop the other's record and fewer than
// 16 could remain.
TEST_F(JobStore, ConcurrentUpsertsLoseNothingAndLeaveNoTemporaryFile) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([this, i] {
            for (int round = 0; round < 5; ++round)
                EXPECT_TRUE(store::upsert(data(), job("job" + std::to_string(i), i)));
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(store::load(data()).value().size(), 16u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data()))
        names.push_back(entry.path().filename().string());
    // The directory must hold the jobs file and nothing else, so a temporary file left by any of
    // the 80 writes fails the test.
    EXPECT_EQ(names, std::vector<std::string>{"publishing_jobs.json"});
}

}  // namespace
