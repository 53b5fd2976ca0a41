/*
 * Checks the map a data directory keeps from provider key to account id, through calls that
 * record, mark unread, clear and look up pairings. The fixture hands the tests a data path that
 * does not exist at first, and they compare the raw bytes of the file, so spacing and key order
 * count as much as content. Refusals and failed writes are seen through the captured log, as the
 * writing calls return nothing the tests look at. The last two tests turn to the connector caches,
 * which name an account through a table of one reader per provider.
 */
#include "cloud/identity_map.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/all.hpp"
#include "connectors/youtube/cache.hpp"
#include "runtime/services.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::cloud::identity_map {
namespace {

namespace fs = std::filesystem;
using brindlecove::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class IdentityMapTest : public ::testing::Test {
  protected:
    // Discards what was captured earlier, so that an expectation about the log speaks of this
    // test's own calls.
    void SetUp() override { testing::LogCapture::get().take(); }

    fs::path file() const { return dir_ / kFileName; }

    // Reads in binary and answers an empty string when the file cannot be opened, so tests about
    // an absent file ask fs::exists instead.
    std::string bytes() const {
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Writes the text past the module's own code, to seed layouts it would not produce. The
    // temporary stream closes at the end of the statement, so the bytes are on disk when this
    // returns.
    void put(std::string_view text) const {
        fs::create_directories(dir_);
        std::ofstream(file(), std::ios::binary) << text;
    }

    // Every name in the data directory.
    std::vector<std::string> listing() const {
        // The order of a directory iterator is unspecified; the callers expect exactly one name,
        // so they do not depend on it.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Declared before dir_, whose initialiser reads it: members are built in declaration order.
    TempDir root_{"bcv-identity-map"};
    // A child of the temporary directory that nothing has created yet, so tests can see whether a
    // call makes it.
    fs::path dir_ = root_ / "data";
    // The paired providers and identity types as the assembly names them.
    runtime::ScopedServices services_{runtime::Services{
        .paired_providers =
            connectors::framework::registration::paired_providers(connectors::all()),
        .paired_identity_types =
            connectors::framework::registration::paired_identity_types(connectors::all())}};
};

TEST_F(IdentityMapTest, RecordAndClearRewriteTheFileCompactlyInKeyOrder) {
    // The data directory does not exist yet: the first record makes it.
    record(dir_, "youtube", "UC1");
    EXPECT_EQ(bytes(), R"({"youtube":"UC1"})");

    // Recorded second but written first: "spotify" sorts before "youtube", whatever the order of
    // the calls.
    record(dir_, "spotify", "31abc");
    EXPECT_EQ(bytes(), R"({"spotify":"31abc","youtube":"UC1"})");

    // A new account replaces the old one, stored exactly as given.
    record(dir_, "youtube", " UC2 ");
    EXPECT_EQ(bytes(), R"({"spotify":"31abc","youtube":" UC2 "})");
    EXPECT_EQ(lookup(dir_, "youtube"), " UC2 ");

    // Recorded in reverse order on purpose: tiktok, instagram, facebook must come out as facebook,
    // instagram, spotify, tiktok, youtube.
    record(dir_, "tiktok", "open-1");
    record(dir_, "instagram", "1784");
    record(dir_, "facebook", "1001");
    EXPECT_EQ(
        bytes(),
        R"({"facebook":"1001","instagram":"1784","spotify":"31abc","tiktok":"open-1","youtube":" UC2 "})");

    clear_provider(dir_, "spotify");
    clear_provider(dir_, "tiktok");
    clear_provider(dir_, "instagram");
    clear_provider(dir_, "facebook");
    EXPECT_EQ(bytes(), R"({"youtube":" UC2 "})");
    // A key that is gone answers nullopt, which is different from the empty string of a sign-in
    // not read yet.
    EXPECT_EQ(lookup(dir_, "spotify"), std::nullopt);

    // The last pairing cleared leaves an empty object, not a missing file.
    clear_provider(dir_, "youtube");
    EXPECT_EQ(bytes(), "{}");

    // No temporary file is left beside the map.
    EXPECT_THAT(listing(), ElementsAre(std::string(kFileName)));
    // Successful records and clears log nothing.
    EXPECT_EQ(testing::LogCapture::get().take(), "");
}

TEST_F(IdentityMapTest, BlankIdsAndOtherProvidersAreNotRecorded) {
    // The first four rows fail on the account, which is empty or made of white space, including
    // the ideographic and no-break spaces. The last four have a good account but a key that takes
    // no pairing; "YouTube" shows that case counts.
    const std::vector<std::pair<std::string, std::string>> ignored = {
        {"youtube", ""},
        {"youtube", "   "},
        {"spotify", "\t\n"},
        {"tiktok", "\u3000\u00a0"},
        {"x", "123"},
        {"threads", "123"},
        {"facebook_personal", "123"},
        {"YouTube", "UC1"},
    };
    for (const auto& [provider, account] : ignored) {
        record(dir_, provider, account);
        // The row is turned away before the directory is made, so not even an empty folder
        // appears.
        EXPECT_FALSE(fs::exists(dir_)) << provider << " / " << account;
    }
    // Clearing and looking up any key is accepted.
    clear_provider(dir_, "x");
    EXPECT_EQ(lookup(dir_, "x"), std::nullopt);
    EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(IdentityMapTest, ASignInNotReadYetReplacesThePairingUntilTheNextRecord) {
    record(dir_, "youtube", "UC1");
    record_unread(dir_, "youtube");
    // The unread mark is an empty string under the key. A lookup thus has three answers: nullopt
    // for no pairing, "" for an account not read yet, or the id.
    EXPECT_EQ(bytes(), R"({"youtube":""})");
    EXPECT_EQ(lookup(dir_, "youtube"), "");
    record(dir_, "youtube", "UC2");
    EXPECT_EQ(bytes(), R"({"youtube":"UC2"})");

    // Only the providers a pairing is recorded for.
    record_unread(dir_, "x");
    record_unread(dir_, "YouTube");
    EXPECT_EQ(bytes(), R"({"youtube":"UC2"})");
}

TEST_F(IdentityMapTest, TheSamePairingTwiceLeavesTheFileUntouched) {
    // The extra spaces are the marker: a rewrite would compact them away even with the same
    // pairing inside.
    put(R"({ "youtube" : "UC1" })");
    record(dir_, "youtube", "UC1");
    EXPECT_EQ(bytes(), R"({ "youtube" : "UC1" })");
}

TEST_F(IdentityMapTest, KeysOfOtherWritersSurvive) {
    // Neither key is one that record accepts, yet a rewrite for another provider must carry both
    // over.
    put(R"({"zeta":"1","facebook_personal":"me"})");
    record(dir_, "tiktok", "open-1");
    EXPECT_EQ(bytes(), R"({"facebook_personal":"me","tiktok":"open-1","zeta":"1"})");
    EXPECT_EQ(lookup(dir_, "facebook_personal"), "me");

    // Clearing takes any key that is in the map, also one that record would turn away.
    clear_provider(dir_, "zeta");
    EXPECT_EQ(bytes(), R"({"facebook_personal":"me","tiktok":"open-1"})");
}

TEST_F(IdentityMapTest, AnUnusableFileReadsAsEmpty) {
    // In turn: not an object, a value that is no string, text after the object, an unclosed
    // object, bytes that are not UTF-8, and an empty file. One bad part empties the whole map,
    // even where a good pairing can be seen in it.
    const std::vector<std::string> unusable = {
        R"(["youtube","UC1"])",      //
        R"({"youtube":1})",          //
        R"({"youtube":"UC1"} x)",    //
        R"({"youtube":"UC1")",       //
        "{\"youtube\":\"UC\xff\"}",  // not UTF-8
        "",                          //
    };
    for (const std::string& text : unusable) {
        put(text);
        EXPECT_EQ(lookup(dir_, "youtube"), std::nullopt) << text;
        EXPECT_THAT(read_map(dir_), IsEmpty()) << text;

        // An unusable map reads as empty, so there is no key to remove and no reason to write.
        clear_provider(dir_, "youtube");
        EXPECT_EQ(bytes(), text) << "a clear of an unusable file writes nothing";

        // A record starts over from the empty map, so whatever the unusable file held is replaced.
        record(dir_, "spotify", "31abc");
        EXPECT_EQ(bytes(), R"({"spotify":"31abc"})") << text;
    }
}

// A map that others could write to is refused, not read as empty: the checked reads answer the
// refusal, naming the file, and neither a record nor a clear writes over the pairings in it.
TEST_F(IdentityMapTest, ARefusedMapIsNeitherEmptyNorWrittenOver) {
    const std::string text = R"({"spotify":"31abc","youtube":"UC1"})";
    put(text);
    // Set with chmod because the umask would narrow the mode of a newly created file.
    ASSERT_EQ(::chmod(file().c_str(), 0666), 0);
    // Stops at the colon, so the reason that follows stays free to vary.
    const std::string refusal = "could not use '" + file().string() + "': ";
    const auto map = read_map_checked(dir_);
    ASSERT_FALSE(map);
    EXPECT_THAT(map.error(), ::testing::StartsWith(refusal));
    const auto paired = lookup_checked(dir_, "youtube");
    ASSERT_FALSE(paired);
    EXPECT_THAT(paired.error(), ::testing::StartsWith(refusal));

    // A new key, a changed key and a removed key: each would alter the file if the refusal were
    // read as an empty map.
    record(dir_, "tiktok", "tt1");
    record(dir_, "youtube", "UC2");
    clear_provider(dir_, "spotify");
    EXPECT_EQ(bytes(), text) << "a refused map was written over";
    EXPECT_THAT(testing::LogCapture::get().take(),
                HasSubstr("could not record the cloud identity pairing: " + refusal));

    // Once the person narrows it, the same file reads as it stands.
    ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
    // value_or turns a refusal into no pairing, so a failure shows as a mismatch instead of
    // reading a value that is not there.
    EXPECT_EQ(lookup_checked(dir_, "youtube").value_or(std::nullopt), "UC1");
}

// A folder in place of the file is no pairing, and no missing map either: the checked read
// names it, and recording leaves it as it is.
TEST_F(IdentityMapTest, AFolderInPlaceOfTheFileIsNoMap) {
    // Creates the data directory too, with a folder under the map's own name.
    fs::create_directories(file());
    // The unchecked reads flatten the problem to "nothing paired"; telling it apart takes the
    // checked read below.
    EXPECT_THAT(read_map(dir_), IsEmpty());
    EXPECT_EQ(lookup(dir_, "youtube"), std::nullopt);
    const auto checked = read_map_checked(dir_);
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error(), HasSubstr("could not use '" + file().string() + "'"));

    clear_provider(dir_, "youtube");
    record(dir_, "youtube", "UC1");
    EXPECT_THAT(testing::LogCapture::get().take(),
                HasSubstr("could not record the cloud identity pairing: could not use '" +
                          file().string() + "'"));
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(IdentityMapTest, RecordForIdentitySkipsFacebookPagesAndProfiles) {
    // For facebook the identity type decides: a page, a personal profile or an empty type is
    // skipped and "account" is recorded. For youtube the type "page" is no obstacle.
    record_for_identity(dir_, "facebook", "page", "p1");
    record_for_identity(dir_, "facebook", "personal_profile", "p2");
    record_for_identity(dir_, "facebook", "", "p3");
    EXPECT_FALSE(fs::exists(file()));

    record_for_identity(dir_, "facebook", "account", "1001");
    record_for_identity(dir_, "youtube", "page", "UC1");
    EXPECT_EQ(bytes(), R"({"facebook":"1001","youtube":"UC1"})");
}

TEST_F(IdentityMapTest, AFailedWriteIsLoggedAndKeepsThePreviousFile) {
    // The data directory cannot be made: a file stands in its place.
    std::ofstream(dir_) << "not a directory";
    record(dir_, "youtube", "UC1");
    std::string log = testing::LogCapture::get().take();
    EXPECT_THAT(log, HasSubstr("could not record the cloud identity pairing: failed to create "
                               "the app data directory: could not use '" +
                               dir_.string() + "': not a folder"));
    EXPECT_THAT(log, HasSubstr("provider=youtube"));
    // Takes away the plain file, so that put can make a real directory at the same path.
    fs::remove(dir_);

    // The map cannot be replaced: the temporary file cannot be written beside it.
    put(R"({"youtube":"UC1","spotify":"31abc"})");
    // Must match the temporary name the writer uses, built from the map's name and this process's
    // id. A folder with something inside can be neither opened for writing nor removed by a plain
    // delete.
    const fs::path blocker = dir_ / fmt::format(".{}.{}.tmp", kFileName, ::getpid());
    fs::create_directories(blocker / "inside");
    clear_provider(dir_, "spotify");
    log = testing::LogCapture::get().take();
    EXPECT_THAT(log, HasSubstr("could not clear the cloud identity pairing: failed to write the "
                               "identity map: "));
    EXPECT_THAT(log, HasSubstr("provider=spotify"));
    // Youtube still stands before spotify, an order a rewrite would have sorted, so this is the
    // old file itself.
    EXPECT_EQ(bytes(), R"({"youtube":"UC1","spotify":"31abc"})");
}

TEST_F(IdentityMapTest, ConcurrentRecordsLoseNoPairing) {
    const std::vector<std::string> providers = {"tiktok", "youtube", "spotify", "facebook",
                                                "instagram"};
    std::vector<std::thread> threads;
    // Twenty rounds of five providers make 100 threads, each reading, changing and writing back
    // the whole map. Without one lock around those steps a thread could write back a map that
    // lacks another's key.
    for (int round = 0; round < 20; ++round) {
        for (const std::string& provider : providers) {
            threads.emplace_back([this, provider, round] {
                // The value alternates between two ids, since recording the pairing already stored
                // would leave the file alone and test nothing.
                record(dir_, provider, fmt::format("{}-{}", provider, round % 2));
            });
        }
    }
    for (auto& thread : threads)
        thread.join();
    const Map map = read_map(dir_);
    // Just the keys are checked: which of the two ids ends up stored depends on the order of the
    // threads.
    ASSERT_EQ(map.size(), providers.size());
    for (const std::string& provider : providers)
        EXPECT_TRUE(map.contains(provider)) << provider;
    EXPECT_THAT(listing(), ElementsAre(std::string(kFileName)));
}

TEST_F(IdentityMapTest, RecordWaitsForTheHolderOfTheLock) {
    std::unique_lock held(map_lock());
    std::thread writer([this] { record(dir_, "youtube", "UC1"); });
    // Gives the writer time to reach the lock. A writer that starts late cannot make the next
    // check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(file()));
    // Must come before the join, which would otherwise wait for a thread that waits for this lock.
    held.unlock();
    writer.join();
    EXPECT_EQ(bytes(), R"({"youtube":"UC1"})");
}

TEST(CacheAccountIdsTest, TakesTheAccountOfTheProvidersOwnCache) {
    const fs::path dir = "/nonexistent/data";
    std::vector<std::string> asked;
    // Builds a reader that notes its call and gives a fixed answer. The provider and id are copied
    // into it because it outlives this call; the shared list is held by reference.
    const auto names = [&asked](std::string provider, std::optional<std::string> id) {
        return [&asked, provider, id](const fs::path& data_dir) {
            asked.push_back(provider + ":" + data_dir.string());
            return id;
        };
    };
    const CacheReaders readers{
        {"tiktok", names("tiktok", "open-1")},
        {"instagram", names("instagram", std::nullopt)},
        {"youtube", names("youtube", "")},
        {"spotify", names("spotify", " 31abc ")},
    };

    // An id becomes a list of one and no id an empty list. An empty or padded id is passed on as
    // it is, without trimming or dropping.
    EXPECT_THAT(cache_account_ids(dir, "tiktok", readers).value(), ElementsAre("open-1"));
    EXPECT_THAT(cache_account_ids(dir, "instagram", readers).value(), IsEmpty());
    EXPECT_THAT(cache_account_ids(dir, "youtube", readers).value(), ElementsAre(""));
    EXPECT_THAT(cache_account_ids(dir, "spotify", readers).value(), ElementsAre(" 31abc "));
    EXPECT_THAT(cache_account_ids(dir, "facebook", readers).value(), IsEmpty());
    EXPECT_THAT(cache_account_ids(dir, "x", readers).value(), IsEmpty());
    // Four entries for six questions: just the asked provider's reader runs, and facebook and x
    // have none.
    EXPECT_THAT(asked, ElementsAre("tiktok:/nonexistent/data", "instagram:/nonexistent/data",
                                   "youtube:/nonexistent/data", "spotify:/nonexistent/data"));

    // A connector without a cache reader names nothing.
    EXPECT_THAT(cache_account_ids(dir, "youtube", CacheReaders{}).value(), IsEmpty());
}

TEST_F(IdentityMapTest, TheYoutubeCacheNamesItsChannel) {
    const CacheReaders readers =
        connectors::framework::registration::cache_readers(connectors::all());
    EXPECT_THAT(cache_account_ids(dir_, "youtube", readers).value(), IsEmpty());
    // A cache that is there and cannot be used (a folder in its place, a file others can write)
    // names no account, and is no missing cache: the answer names it.
    const fs::path cache_file = dir_ / connectors::youtube::cache::kCacheFile;
    fs::create_directories(cache_file);
    auto refused = cache_account_ids(dir_, "youtube", readers);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("could not use '" + cache_file.string() + "'"));
    // The folder is empty, so a plain remove clears the path for the file.
    fs::remove(cache_file);
    // The content does name a channel, so the refusal can come from the file's mode alone.
    std::ofstream(cache_file) << R"({"details":{"channel_id":"UC-theirs"}})";
    ASSERT_EQ(::chmod(cache_file.c_str(), 0666), 0);
    refused = cache_account_ids(dir_, "youtube", readers);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("other users can write to it"));
    fs::remove(cache_file);

    // A cache with an etag but no details is usable and names nobody, an empty answer rather than
    // an error.
    connectors::youtube::types::YoutubeCache cache;
    cache.channel_etag = "etag";
    ASSERT_TRUE(connectors::youtube::cache::save(dir_, cache));
    EXPECT_THAT(cache_account_ids(dir_, "youtube", readers).value(), IsEmpty())
        << "no channel details";

    cache.details = connectors::youtube::types::YoutubeChannelDetails{};
    cache.details->channel_id = " UC-cached ";
    ASSERT_TRUE(connectors::youtube::cache::save(dir_, cache));
    EXPECT_THAT(cache_account_ids(dir_, "youtube", readers).value(), ElementsAre(" UC-cached "));
    // The cache of one connector never answers for another.
    EXPECT_THAT(cache_account_ids(dir_, "facebook", readers).value(), IsEmpty());
}

}  // namespace
}  // namespace brindlecove::cloud::identity_map
