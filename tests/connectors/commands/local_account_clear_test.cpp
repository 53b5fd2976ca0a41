/*
 * Checks how the data of the local accounts is cleared and how failures are reported. The tests
 * work at three levels: clear_account_files for the files of the data folder,
 * clear_local_account_data for the sign-outs, the secret item, the identities' data and then the
 * files, and the command that the page calls. A step that fails adds a record with a connectorId
 * and an error, and the later steps still run. RecordingServices replaces the calls that reach
 * outside the folder, while other tests take the program's own services to check its locks and its
 * keyring. Those keyring tests first install a secret backend kept in memory.
 */
#include "connectors/commands/local_account_clear.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud/identity_map.hpp"
#include "connectors/all.hpp"
#include "connectors/linkedin/adapter.hpp"
#include "publishing/store.hpp"
#include "runtime/secure_store.hpp"
#include "runtime/services.hpp"
#include "testing/command_harness.hpp"
#include "testing/fake_connector.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::commands {
namespace {

using brindlecove::testing::TempDir;

namespace fs = std::filesystem;
using connectors::framework::error::ConnectorError;
using connectors::framework::error::ConnectorErrorKind;
using connectors::framework::registration::ClearingFailure;
using connectors::framework::registry::ConnectorRegistry;
using nlohmann::json;
using testing::CommandHarness;
using testing::fake_manifest;
using testing::FakeConnector;

// Writes an empty JSON object and replaces whatever the file held before.
void touch(const fs::path& p) {
    std::ofstream(p) << "{}";
}

// A set makes the comparison independent of the order in which the folder is listed.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Parsing the dump into plain json sorts the keys by name, so the expected texts below show
// connectorId before error and locked before message, whatever order the records are written in.
// The order of the records themselves is kept.
json page_json(const std::vector<LocalAccountClearFailure>& failures) {
    return json::parse(nlohmann::ordered_json(failures).dump());
}

// The program's services over its registrations, with the secret removals, the per-identity
// removals and the identity map's lock recorded (and succeeding) instead.
struct RecordingServices {
    // Identity ids in the order they were cleared, with repeats kept.
    std::vector<std::string> sessions;
    // Each removal is noted as name space, slash, account, for example
    // facebook_personal/oauth_tokens.
    std::vector<std::string> secrets;
    int map_locks = 0;
    // Handed out in place of the identity map's own lock, so tests that use the recorder do not
    // wait on the lock shared by the whole program.
    std::mutex map_lock;
    int job_sessions = 0;

    // Each call builds new services, but they all record into this one object, so the counts add
    // up over several clearings. The functions keep a pointer to it, so it must outlive the
    // services it returns.
    AccountDataServices services() {
        AccountDataServices s = process_account_data_services(connectors::all());
        s.remove_secret = [this](std::string_view name_space,
                                 std::string_view account) -> std::expected<void, ClearingFailure> {
            secrets.push_back(std::string(name_space) + "/" + std::string(account));
            return {};
        };
        for (auto& registration : s.registrations) {
            // Only registrations that already clear identity data get a recorder, so which
            // connectors take part is still decided by the program's own list.
            if (registration.clear_identity_data) {
                registration.clear_identity_data =
                    [this](const platform::AppHandle&,
                           const std::string& id) -> std::expected<void, ClearingFailure> {
                    sessions.push_back(id);
                    return {};
                };
            }
        }
        s.lock_identity_map = [this] {
            ++map_locks;
            return std::unique_lock<std::mutex>(map_lock);
        };
        // The steps passed in have to be run here, because the removal of the jobs file is among
        // them; counting alone would leave the file in place.
        s.end_publish_jobs_generation = [this](const std::function<void()>& steps) {
            ++job_sessions;
            steps();
        };
        return s;
    }
};

TEST(ClearAccountFilesTest, RemovesExactlyTheAccountFiles) {
    TempDir dir{"clear"};
    // The names near the capture pattern test its edges: s4a-capture-.json has nothing in the
    // middle and still goes, while a capital prefix, a capital extension or an added .bak keeps
    // the file.
    for (const char* name :
         {"spotify_artist_harvests.json", "spotify_listener_reads.json", "s4a-capture-.json",
          "s4a-capture-x-20250101T000000Z.json", "facebook_personal_cache.json",
          "cloud_identity_map.json", "publishing_jobs.json", "S4A-capture-1.json",
          "s4a-capture-1.JSON", "s4a-capture-1.json.bak", "youtube_cache.json", "notes.txt"}) {
        touch(dir.path() / name);
    }
    // A folder with a matching name is tried like a file, cannot be removed as one and gives the
    // single failure expected below. The logs folder matches nothing and gives no record.
    fs::create_directory(dir.path() / "s4a-capture-folder.json");
    fs::create_directory(dir.path() / "logs");

    RecordingServices rec;
    const auto failures = clear_account_files(dir.path(), rec.services());
    EXPECT_EQ(page_json(failures).dump(),
              R"([{"connectorId":"s4a_capture","error":"Is a directory"}])");
    // The identity map and the jobs file are gone although the capture step failed, so one failure
    // does not stop the steps after it.
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"S4A-capture-1.json", "s4a-capture-1.JSON",
                                     "s4a-capture-1.json.bak", "youtube_cache.json", "notes.txt",
                                     "s4a-capture-folder.json", "logs"}));
    EXPECT_EQ(rec.map_locks, 1);
    EXPECT_EQ(rec.job_sessions, 1);

    // A second run finds nothing more to remove.
    fs::remove(dir.path() / "s4a-capture-folder.json");
    // Files that are already missing count as cleared, not as failures, so a clearing can be
    // repeated.
    EXPECT_TRUE(clear_account_files(dir.path(), rec.services()).empty());
}

// The program's services remove the jobs file at the end of the job store's generation, under the
// store's own lock, so no upsert rewrites it around the removal.
TEST(ClearAccountFilesTest, TheJobsFileIsRemovedAtTheEndOfTheStoresSession) {
    const AccountDataServices services = process_account_data_services({});
    const std::uint64_t before = publishing::store::generation().current();
    bool locked_out = false;
    services.end_publish_jobs_generation([&] {
        // The lock is tried from another thread, because trying a std::mutex that the same thread
        // already holds is undefined. Waiting on get() keeps the attempt inside the step, while
        // the lock should still be held.
        locked_out = !std::async(std::launch::async, [] {
                          std::unique_lock lock(publishing::store::jobs_lock(), std::try_to_lock);
                          return lock.owns_lock();
                      }).get();
    });
    EXPECT_TRUE(locked_out);
    // The generation number was read before the call, so this shows that the call itself ended
    // that generation.
    EXPECT_TRUE(publishing::store::generation().ended_since(before));
}

TEST(ClearAccountFilesTest, FailuresCarryTheirLabelsAndPrefixes) {
    TempDir dir{"clear"};
    // Directories in place of the files make every removal fail.
    for (const char* name :
         {"spotify_artist_harvests.json", "spotify_listener_reads.json",
          "facebook_personal_cache.json", "cloud_identity_map.json", "publishing_jobs.json"}) {
        fs::create_directory(dir.path() / name);
    }
    RecordingServices rec;
    // The records follow the order of the steps. The two Spotify files report the system's text
    // alone, while the other three put their own words in front of it, so each label must keep its
    // own form.
    EXPECT_EQ(
        page_json(clear_account_files(dir.path(), rec.services())).dump(),
        R"([{"connectorId":"spotify_artist_harvests","error":"Is a directory"},)"
        R"({"connectorId":"spotify_listener_reads","error":"Is a directory"},)"
        R"({"connectorId":"facebook_personal_cache","error":"failed to remove cache file: Is a directory"},)"
        R"({"connectorId":"cloud_identity_map","error":"failed to remove the identity map: Is a directory"},)"
        R"({"connectorId":"publishing_jobs","error":"failed to remove publish jobs file: Is a directory"}])");
}

TEST(ClearAccountFilesTest, IdentityMapIsRemovedUnderTheMapsOwnLock) {
    TempDir dir{"clear"};
    for (const char* name :
         {"facebook_personal_cache.json", "cloud_identity_map.json", "publishing_jobs.json"}) {
        touch(dir.path() / name);
    }
    // This is the program's real map lock. The clearing below uses the program's services without
    // the recorder, so it has to wait on this same lock.
    std::unique_lock held(cloud::identity_map::map_lock());
    std::thread clearing([&] {
        EXPECT_TRUE(
            clear_account_files(dir.path(), process_account_data_services(connectors::all()))
                .empty());
    });
    // The step before the map's runs; the map's waits for the lock, and the steps after it too.
    while (fs::exists(dir.path() / "facebook_personal_cache.json")) {
        // Once the cache file is gone, the clearing has passed the step before the map's, and the
        // checks below can mean something.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The pause gives a clearing that ignored the lock time to remove the map. One that honours it
    // stays blocked however slow the machine is, so the wait cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(dir.path() / "cloud_identity_map.json"));
    EXPECT_TRUE(fs::exists(dir.path() / "publishing_jobs.json"));
    // The lock must be released before the join, or the clearing would wait for it while this
    // thread waits for the clearing.
    held.unlock();
    clearing.join();
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// A connector whose set the clearing could not remove (the keyring locked) keeps its pairing: the
// set stays tied to its account, the failure names the connector, and a clearing once its set is
// gone finishes it.
TEST(ClearAccountFilesTest, ThePairingOfASetStillHeldIsKeptAndNamed) {
    TempDir dir{"clear"};
    cloud::identity_map::record(dir.path(), "youtube", "UC1");
    cloud::identity_map::record(dir.path(), "tiktok", "T1");
    cloud::identity_map::record(dir.path(), "spotify", "S1");
    std::set<std::string> held = {"youtube", "tiktok"};
    RecordingServices rec;
    AccountDataServices services = rec.services();
    // The set is captured by reference, so emptying it later changes the answer of the same
    // services object.
    services.set_still_held = [&held](std::string_view provider) {
        return held.contains(std::string(provider));
    };

    // The message lists the connectors by name, tiktok before youtube, although youtube was
    // recorded first. Both share one record under the map's label.
    EXPECT_EQ(page_json(clear_account_files(dir.path(), services)).dump(),
              R"([{"connectorId":"cloud_identity_map","error":"the sign-ins of tiktok, youtube )"
              R"(could not be removed, so their pairings were kept; clear again once the )"
              R"(keyring is unlocked"}])");
    // Only the pairing of spotify, whose set is no longer held, has been dropped; the file is
    // written back with the other two.
    EXPECT_EQ(cloud::identity_map::read_map(dir.path()),
              (cloud::identity_map::Map{{"tiktok", "T1"}, {"youtube", "UC1"}}));

    held.clear();
    // With nothing held any more, the second clearing drops the last pairings, and the file itself
    // goes instead of staying behind empty.
    EXPECT_TRUE(clear_account_files(dir.path(), services).empty());
    EXPECT_FALSE(fs::exists(dir.path() / "cloud_identity_map.json"));
}

// The program's test of a set still held: stored, or a keyring that cannot say.
TEST(ClearAccountFilesTest, ASetIsStillHeldWhenStoredOrWhenTheKeyringCannotSay) {
    auto backend = std::make_shared<testing::MemorySecretBackend>();
    // The backend is installed before the services are asked, so the answers come from it and not
    // from the machine's keyring.
    const runtime::ScopedServices scoped(runtime::Services{.secrets = backend});
    // The test asks by the short name youtube, while the item is stored under the longer name with
    // the program's prefix.
    backend->put("com.brindlecove.desktop.youtube", "oauth_tokens", "{}");
    const AccountDataServices services = process_account_data_services({});
    EXPECT_TRUE(services.set_still_held("youtube"));
    EXPECT_FALSE(services.set_still_held("tiktok"));
    // The same provider that was just reported as not held now counts as held. A lookup that fails
    // proves nothing, and treating the set as gone would drop a pairing that may still be needed.
    backend->fail_lookup(
        platform::SecretFailure{platform::SecretFailureKind::NoAccess, "the keyring is locked"});
    EXPECT_TRUE(services.set_still_held("tiktok"));
}

TEST(LocalAccountClearTest, StepsRunInOrderAndCollectEveryFailure) {
    TempDir dir{"clear"};
    touch(dir.path() / "publishing_jobs.json");
    auto registry = std::make_shared<ConnectorRegistry>();
    auto facebook = std::make_unique<FakeConnector>(fake_manifest("facebook"));
    auto youtube = std::make_unique<FakeConnector>(fake_manifest("youtube"));
    // The first failure comes from a sign-out; the later records show that the clearing goes on
    // after it.
    youtube->disconnect_answer =
        std::unexpected(ConnectorError{ConnectorErrorKind::Internal, "keychain delete failed"});
    auto disabled = std::make_unique<FakeConnector>(fake_manifest("later", false));
    // The pointers are taken before the connectors are moved into the registry, which then owns
    // them, so they stay valid only as long as the registry does.
    const FakeConnector* disabled_ptr = disabled.get();
    const FakeConnector* facebook_ptr = facebook.get();
    ASSERT_TRUE(registry->add(std::move(facebook)));
    ASSERT_TRUE(registry->add(std::move(youtube)));
    ASSERT_TRUE(registry->add(std::move(disabled)));
    ASSERT_TRUE(registry->add(connectors::linkedin::adapter::build()));

    RecordingServices rec;
    AccountDataServices services = rec.services();
    // This message contains quotes on purpose. The clearing wraps it in Other(...) and escapes the
    // quotes once, and the JSON text escapes them again, which explains the rows of backslashes
    // expected below.
    services.remove_secret = [&rec](
                                 std::string_view name_space,
                                 std::string_view account) -> std::expected<void, ClearingFailure> {
        rec.secrets.push_back(std::string(name_space) + "/" + std::string(account));
        return std::unexpected(ClearingFailure{"secure storage delete failed: locked \"x\""});
    };
    for (auto& registration : services.registrations) {
        if (registration.clear_identity_data) {
            registration.clear_identity_data =
                [&rec](const platform::AppHandle&,
                       const std::string& id) -> std::expected<void, ClearingFailure> {
                rec.sessions.push_back(id);
                // Only one identity fails, and it sits between two others, so the test sees
                // whether the loop carries on after it.
                if (id == "bad") {
                    // The text already has the Other(...) form here and must reach the record as
                    // it is, without being wrapped a second time.
                    return std::unexpected(ClearingFailure{
                        framework::registration::debug_form("Other", "cookie removal failed")});
                }
                return {};
            };
        }
    }

    const auto failures =
        clear_local_account_data(nullptr, {"a", "bad", "a"}, *registry, dir.path(), services);
    // The records come in step order: the sign-out, the secret item, then the identity's data. The
    // facebook sign-out, the LinkedIn adapter and the jobs file succeed and leave no record.
    EXPECT_EQ(
        page_json(failures).dump(),
        R"j([{"connectorId":"youtube","error":"keychain delete failed"},)j"
        R"j({"connectorId":"facebook_personal_token","error":"Other(\"secure storage delete failed: locked \\\"x\\\"\")"},)j"
        R"j({"connectorId":"spotify_artist_session","error":"Other(\"cookie removal failed\")"}])j");
    // The repeated id is cleared twice; the list is passed on as given, without removing
    // duplicates.
    EXPECT_EQ(rec.sessions, (std::vector<std::string>{"a", "bad", "a"}));
    EXPECT_EQ(rec.secrets, (std::vector<std::string>{"facebook_personal/oauth_tokens"}));
    EXPECT_EQ(facebook_ptr->call_count("disconnect"), 1u);
    // A connector whose manifest is disabled is not asked to sign out.
    EXPECT_EQ(disabled_ptr->call_count("disconnect"), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "publishing_jobs.json"));
    // The job store's generation ends before the sign-outs and again around the file's removal.
    EXPECT_EQ(rec.job_sessions, 2);

    // Without a directory the file steps give one record.
    const auto no_dir =
        clear_local_account_data(nullptr, {}, ConnectorRegistry{}, std::nullopt, rec.services());
    // With no connectors, no identities and a recorder that succeeds, the missing folder is all
    // that can fail. It gives one record for all the file steps, not one for each file.
    EXPECT_EQ(
        page_json(no_dir).dump(),
        R"([{"connectorId":"app_data_dir","error":"could not resolve the app data directory"}])");
}

// A step that met the keyring locked says so beside its message, whichever step: a sign-out, a
// secret item's removal, an identity's data; the others' errors stay their text.
TEST(LocalAccountClearTest, AStepThatMetTheKeyringLockedSaysSo) {
    TempDir dir{"clear"};
    // A folder in place of the jobs file adds a failure that has nothing to do with the keyring,
    // so both forms of error appear in one answer.
    fs::create_directory(dir.path() / "publishing_jobs.json");
    ConnectorRegistry registry;
    auto youtube = std::make_unique<FakeConnector>(fake_manifest("youtube"));
    ConnectorError locked_out{ConnectorErrorKind::Internal, "the keyring is locked"};
    // The flag is set apart from the error's kind and message; the kind stays Internal.
    locked_out.locked = true;
    youtube->disconnect_answer = std::unexpected(locked_out);
    ASSERT_TRUE(registry.add(std::move(youtube)));

    RecordingServices rec;
    AccountDataServices services = rec.services();
    services.remove_secret = [](std::string_view,
                                std::string_view) -> std::expected<void, ClearingFailure> {
        // The second value marks the failure as met with the keyring locked. The wrapping in
        // Other(...) must change only the message and keep this mark.
        return std::unexpected(ClearingFailure{"secure storage delete failed: locked", true});
    };
    for (auto& registration : services.registrations) {
        if (registration.clear_identity_data) {
            registration.clear_identity_data =
                [](const platform::AppHandle&,
                   const std::string&) -> std::expected<void, ClearingFailure> {
                return std::unexpected(ClearingFailure{"Other(\"locked\")", true});
            };
        }
    }
    // A failure marked as locked gives an object with locked and message, while the others stay a
    // plain string, as the last record shows. Code that reads error has to accept both.
    EXPECT_EQ(
        page_json(clear_local_account_data(nullptr, {"a"}, registry, dir.path(), services)).dump(),
        R"j([{"connectorId":"youtube","error":{"locked":true,"message":"the keyring is locked"}},)j"
        R"j({"connectorId":"facebook_personal_token","error":{"locked":true,"message":)j"
        R"j("Other(\"secure storage delete failed: locked\")"}},)j"
        R"j({"connectorId":"spotify_artist_session","error":{"locked":true,"message":)j"
        R"j("Other(\"locked\")"}},)j"
        R"j({"connectorId":"publishing_jobs","error":"failed to remove publish jobs file: Is a directory"}])j");
}

TEST(LocalAccountClearTest, CommandClearsTheDataFolderAndTheProfileToken) {
    auto backend = std::make_shared<testing::MemorySecretBackend>();
    // The backend must be in place before the command runs, since the command takes the program's
    // own services and is given no recorder.
    runtime::ScopedServices services({.secrets = backend});
    backend->put("com.brindlecove.desktop.facebook_personal", "oauth_tokens", "{}");

    TempDir dir{"clear"};
    touch(dir.path() / "cloud_identity_map.json");
    touch(dir.path() / "s4a-capture-id-20250101T000000Z.json");
    auto registry = std::make_shared<ConnectorRegistry>();
    ASSERT_TRUE(registry->add(std::make_unique<FakeConnector>(fake_manifest("youtube"))));
    CommandHarness h(registry, {.data_dir = dir.path()});

    // An empty list means that every step succeeded. The id belongs to no known identity data, and
    // clearing it is still not a failure.
    EXPECT_EQ(h.page("local_account_data_clear", {{"identityIds", {"id-1"}}}), "ok []");
    EXPECT_TRUE(names_in(dir.path()).empty());
    EXPECT_EQ(backend->get("com.brindlecove.desktop.facebook_personal", "oauth_tokens"),
              std::nullopt);

    // From here on the removal of a secret fails, while the data folder is already empty and the
    // file steps have nothing left to do.
    backend->fail_clear(platform::SecretFailure{platform::SecretFailureKind::NoAccess, "locked"});
    const brindlecove::commands::Answer failed =
        h.call("local_account_data_clear", {{"identityIds", json::array()}});
    // The command itself still answers ok when a step fails. The failures are in its value, so the
    // caller has to look at the list and not only at the outcome.
    ASSERT_TRUE(failed.ok);
    ASSERT_EQ(failed.value.size(), 1u);
    EXPECT_EQ(failed.value[0]["connectorId"], "facebook_personal_token");
    // Reading error as a string also checks its form, because get would throw if the record held
    // the object used for a locked keyring.
    EXPECT_TRUE(failed.value[0]["error"].get<std::string>().starts_with(
        "Other(\"secure storage delete failed: "))
        << failed.value[0]["error"];
}

TEST(LocalAccountClearTest, CommandWithAnUnresolvableFolderRecordsIt) {
    auto backend = std::make_shared<testing::MemorySecretBackend>();
    runtime::ScopedServices services({.secrets = backend});
    // The harness gets no data folder, so the command cannot resolve one. The empty backend keeps
    // the secret step from adding a record, as removing an item that is not stored is no failure.
    CommandHarness h(std::make_shared<ConnectorRegistry>());
    EXPECT_EQ(
        h.page("local_account_data_clear", {{"identityIds", json::array()}}),
        R"(ok [{"connectorId":"app_data_dir","error":"could not resolve the app data directory"}])");
}

}  // namespace
}  // namespace brindlecove::connectors::commands
