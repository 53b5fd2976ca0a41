/*
 * Drives a dispatcher from a command name and JSON arguments to its single answer, using small
 * handlers with the same names as real commands. The fixture fills a table with rows that bind
 * each handler's parameters to JSON keys, managed state or the app context, and the tests compare
 * the answers with exact texts. Rows can be added after the dispatcher is built because both share
 * one table. Later tests add handlers that throw or block, to check how failures become answers
 * and that asynchronous bodies run side by side. The last tests look at the table and the key
 * conversion without a dispatcher.
 */
#include "commands/dispatcher.hpp"
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/headless_context.hpp"
#include "commands/command_table.hpp"
#include "connectors/framework/error.hpp"

namespace brindlecove::commands {
namespace {

using connectors::framework::error::ConnectorError;
using connectors::framework::error::ConnectorErrorKind;
using nlohmann::json;
using nlohmann::ordered_json;

// Managed state for the handlers; its label comes back in answers, which shows that the registered
// object reached the handler.
struct Registry {
    std::string label = "the registry";
};

// What the handlers below saw, for the cases that check the handler ran.
struct Seen {
    // connector_sync is routed as asynchronous, so calls can be recorded from a worker thread
    // while another thread records its own.
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(s));
    }
};
Seen& seen() {
    static Seen s;
    return s;
}

// Takes its state by reference, while connector_list takes a shared pointer to const, so both ways
// of receiving managed state are bound.
std::expected<std::string, ConnectorError> connector_sync(const std::string& connector_id,
                                                          Registry& registry) {
    seen().add("connector_sync " + connector_id + " " + registry.label);
    return connector_id;
}

std::vector<std::string> connector_list(std::shared_ptr<const Registry> registry) {
    return {registry->label};
}

// Success carries no value, and the case table expects such a call to answer ok with JSON null.
std::expected<void, std::string> tiktok_publish_cancel(std::string_view job_id) {
    seen().add(fmt::format("cancel {}", job_id));
    return {};
}

// Hands the optional straight back, so an absent token comes out as null and "next" comes out as
// "next".
std::expected<std::optional<std::string>, std::string> youtube_get_playlists(
    platform::AppContext&, std::optional<std::string> page_token) {
    return page_token;
}

std::expected<std::int32_t, std::string> create_ai_upload_master_media(
    std::optional<std::int32_t> position) {
    // The -1 makes an empty optional visible in the answer: a null position gives -1, while 3
    // gives 3.
    return position.value_or(-1);
}

std::vector<std::string> local_account_data_clear(std::vector<std::string> identity_ids) {
    return identity_ids;
}

// The parameter ends in an underscore because namespace is a C++ keyword; the row below still
// binds it to the key "namespace".
std::expected<std::string, std::string> secure_local_store_load(std::string namespace_) {
    if (namespace_ == "bad")
        return std::unexpected(std::string("invalid storage namespace"));
    return "stored";
}

std::string device_platform_command() {
    return "desktop";
}

void oauth_broker_cancel() {
    seen().add("cancel");
}

class DispatcherTest : public ::testing::Test {
  protected:
    DispatcherTest() {
        using namespace rows;
        // The bindings follow the order of the handler's parameters. The argument is declared in
        // snake case, but callers must send it as connectorId. on_failure supplies the function
        // that turns an exception's text into this handler's error type.
        table_->add(async_command("connector_sync", &connector_sync,
                                  on_failure(&connectors::framework::error::internal_task_error),
                                  arg<std::string>("connector_id"), state<Registry>("registry")));
        // The string given to state is the label used in the error for missing state; it need not
        // match the C++ parameter, which is called registry here.
        table_->add(sync_command("connector_list", &connector_list, state<Registry>("state")));
        table_->add(sync_command("tiktok_publish_cancel", &tiktok_publish_cancel,
                                 arg<std::string>("job_id")));
        // The app binding fills the AppContext parameter, so it consumes no JSON key and only
        // pageToken is read from the arguments.
        table_->add(async_command("youtube_get_playlists", &youtube_get_playlists, app,
                                  arg<std::optional<std::string>>("page_token")));
        table_->add(async_command("create_ai_upload_master_media", &create_ai_upload_master_media,
                                  arg<std::optional<std::int32_t>>("position")));
        table_->add(async_command("local_account_data_clear", &local_account_data_clear,
                                  arg<std::vector<std::string>>("identity_ids")));
        table_->add(sync_command("secure_local_store_load", &secure_local_store_load,
                                 arg<std::string>("namespace")));
        table_->add(sync_command("device_platform_command", &device_platform_command));
        table_->add(sync_command("oauth_broker_cancel", &oauth_broker_cancel));
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(table_->problems().empty());
    }

    // Dispatches and waits for the one answer.
    Answer call(const std::string& name, json args, Dispatcher* dispatcher = nullptr) {
        // The future is taken before the promise is moved; the shared state moves along, so the
        // future stays connected to it.
        std::promise<Answer> promise;
        auto future = promise.get_future();
        // Shared ownership lets the responder keep the promise alive by itself, wherever and
        // whenever it is run. A second answer would make set_value throw, so this also relies on
        // one answer per call.
        auto shared = std::make_shared<std::promise<Answer>>(std::move(promise));
        (dispatcher ? *dispatcher : dispatcher_)
            .dispatch_or_refuse(
                {name, std::move(args), [shared](Answer a) { shared->set_value(std::move(a)); }});
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
        return future.get();
    }

    std::shared_ptr<CommandTable> table_ = std::make_shared<CommandTable>();
    // Runs during member initialisation, so the registry is already managed when dispatcher_ is
    // constructed further down.
    std::shared_ptr<StateManager> state_ = [] {
        auto s = std::make_shared<StateManager>();
        s->manage(std::make_shared<Registry>());
        return s;
    }();
    std::shared_ptr<app::HeadlessContext> app_ =
        std::make_shared<app::HeadlessContext>(app::HeadlessContext::Options{});
    support::WorkerPool pool_;
    std::shared_ptr<const support::http::ClientFactory> http_ =
        std::make_shared<support::http::ClientFactory>(support::http::ClientFactory::production());
    // Declared last on purpose: members are built in order and destroyed in reverse, so the table,
    // state, app, client factory and pool exist before the dispatcher and outlive it.
    Dispatcher dispatcher_{table_, state_, app_, http_, pool_};
};

// Goes through the outcomes of binding in one table: missing keys, wrong JSON types, out-of-range
// numbers, optional values, handler errors and unknown names. The texts are compared in full, so a
// change of wording in the binder has to be repeated here.
TEST_F(DispatcherTest, BindingAnswersTheTextsOfTheTable) {
    struct Case {
        std::string name;
        json args;
        bool ok;
        // Holds the result when ok is true, and otherwise the refusal text or the handler's own
        // error.
        ordered_json value;
    };
    // Some rows pin down rules that are easy to miss. The snake-case key connector_id counts as
    // missing, an array in place of the argument object behaves like an empty object, and extra
    // keys are ignored. For an optional, an absent key and null are equal. 3000000000 is an
    // integer but exceeds the i32 maximum of 2147483647, so it is an invalid value, while 1.5 is
    // an invalid type. The name with an embedded NUL is echoed whole: 8 + 7 + 10 characters make
    // the length 25.
    const std::vector<Case> cases = {
        {"connector_sync", json::object(), false,
         "invalid args `connectorId` for command `connector_sync`: command connector_sync "
         "missing required key connectorId"},
        {"connector_sync",
         {{"connector_id", "x"}},
         false,
         "invalid args `connectorId` for command `connector_sync`: command connector_sync "
         "missing required key connectorId"},
        {"connector_sync", json::array(), false,
         "invalid args `connectorId` for command `connector_sync`: command connector_sync "
         "missing required key connectorId"},
        {"connector_sync",
         {{"connectorId", "youtube"}, {"extra", 1}, {"more", {1, 2}}},
         true,
         "youtube"},
        {"tiktok_publish_cancel",
         {{"jobId", 5}},
         false,
         "invalid args `jobId` for command `tiktok_publish_cancel`: invalid type: integer `5`, "
         "expected a string"},
        {"tiktok_publish_cancel",
         {{"jobId", nullptr}},
         false,
         "invalid args `jobId` for command `tiktok_publish_cancel`: invalid type: null, "
         "expected a string"},
        {"tiktok_publish_cancel",
         {{"jobId", {{"a", 1}}}},
         false,
         "invalid args `jobId` for command `tiktok_publish_cancel`: invalid type: map, "
         "expected a string"},
        {"tiktok_publish_cancel", {{"jobId", "j-1"}}, true, nullptr},
        {"youtube_get_playlists", json::object(), true, nullptr},
        {"youtube_get_playlists", {{"pageToken", nullptr}}, true, nullptr},
        {"youtube_get_playlists", {{"pageToken", "next"}}, true, "next"},
        {"youtube_get_playlists",
         {{"pageToken", true}},
         false,
         "invalid args `pageToken` for command `youtube_get_playlists`: invalid type: boolean "
         "`true`, expected a string"},
        {"create_ai_upload_master_media", {{"position", 3}}, true, 3},
        {"create_ai_upload_master_media", {{"position", nullptr}}, true, -1},
        {"create_ai_upload_master_media",
         {{"position", 3000000000LL}},
         false,
         "invalid args `position` for command `create_ai_upload_master_media`: invalid value: "
         "integer `3000000000`, expected i32"},
        {"create_ai_upload_master_media",
         {{"position", 1.5}},
         false,
         "invalid args `position` for command `create_ai_upload_master_media`: invalid type: "
         "floating point `1.5`, expected i32"},
        {"local_account_data_clear", {{"identityIds", {"a", "b"}}}, true, {"a", "b"}},
        {"local_account_data_clear",
         {{"identityIds", {"a", 7}}},
         false,
         "invalid args `identityIds` for command `local_account_data_clear`: invalid type: "
         "integer `7`, expected a string"},
        {"local_account_data_clear",
         {{"identityIds", "a"}},
         false,
         "invalid args `identityIds` for command `local_account_data_clear`: invalid type: "
         "string \"a\", expected a sequence"},
        {"connector_list", json::object(), true, {"the registry"}},
        {"secure_local_store_load", {{"namespace", "bad"}}, false, "invalid storage namespace"},
        {"device_platform_command", json::object(), true, "desktop"},
        {"oauth_broker_cancel", json::object(), true, nullptr},
        {"X_SYNC", json::object(), false, "Command X_SYNC not found"},
        {"x_sync ", json::object(), false, "Command x_sync  not found"},
        {"nope", json::object(), false, "Command nope not found"},
        {std::string("x_sync\0", 7), json::object(), false,
         std::string("Command x_sync\0 not found", 25)},
        {"", json::object(), false, "Command  not found"},
    };
    for (const auto& c : cases) {
        Answer answer = call(c.name, c.args);
        // The name and arguments are added to the message because all cases share these two
        // checks.
        EXPECT_EQ(answer.ok, c.ok) << c.name << " " << c.args.dump();
        EXPECT_EQ(answer.value, c.value) << c.name << " " << c.args.dump();
    }
}

TEST_F(DispatcherTest, UnknownNamesAreNotTakenAndTheResponderIsLeftAlone) {
    // Routed names of the shortest and longest length; a listed name without a row is unknown.
    using namespace rows;
    table_->add(sync_command("x_cached_snapshot", &device_platform_command));
    EXPECT_TRUE(table_->problems().empty());
    for (std::string name : {"X_SYNC", "x_sync ", "nope", "x_sync", "x_cached_snapshot "}) {
        bool answered = false;
        // Unlike dispatch_or_refuse, which call uses to get a "not found" answer, dispatch only
        // returns false here, leaving the caller free to handle the name in another way.
        EXPECT_FALSE(dispatcher_.dispatch({name, json::object(), [&](Answer) { answered = true; }}))
            << name;
        EXPECT_FALSE(answered);
    }
    // Shows that the new row itself works, so the refusal of the same name with a trailing space
    // is due to the space alone.
    EXPECT_TRUE(call("x_cached_snapshot", json::object()).ok);
}

// Covers both ends of the length range, 6 and 44 characters, so a length check that is off by one
// at either end would fail here.
TEST_F(DispatcherTest, ShortestAndLongestNamesAreRouted) {
    using namespace rows;
    table_->add(async_command("x_sync", &device_platform_command));
    table_->add(
        async_command("security_hardened_recovery_get_or_create_key", &device_platform_command));
    EXPECT_TRUE(table_->problems().empty());
    EXPECT_EQ(call("x_sync", json::object()).value, "desktop");
    EXPECT_EQ(call("security_hardened_recovery_get_or_create_key", json::object()).value,
              "desktop");
}

TEST_F(DispatcherTest, MissingStateIsReportedAfterTheArgumentsBound) {
    // A manager with nothing registered, used with the same table, so only the state lookup can
    // differ from the fixture's dispatcher.
    auto empty = std::make_shared<StateManager>();
    Dispatcher without_registry(table_, empty, app_, http_, pool_);
    EXPECT_EQ(call("connector_list", json::object(), &without_registry).value,
              "state not managed for field `state` on command `connector_list`. You must call "
              "`.manage()` before using this command");
    EXPECT_EQ(call("connector_sync", {{"connectorId", "youtube"}}, &without_registry).value,
              "state not managed for field `registry` on command `connector_sync`. You must call "
              "`.manage()` before using this command");
    // Both the argument and the state are missing here, and the argument error wins. The call
    // above supplies connectorId and therefore gets as far as the state error.
    EXPECT_EQ(call("connector_sync", json::object(), &without_registry).value,
              "invalid args `connectorId` for command `connector_sync`: command connector_sync "
              "missing required key connectorId");
}

// Throws instead of returning its error type, so the answer has to come from the row's on_failure
// function.
std::expected<std::string, ConnectorError> connector_health(const std::string& id) {
    throw std::runtime_error("worker stopped on " + id);
}

// With no exception object there is no text to quote, so the expected answer falls back to
// "unknown failure".
std::expected<std::string, std::string> security_recovery_sign(std::string) {
    throw 42;  // not even a standard exception
}

struct PullReport {
    std::vector<std::string> failures;
};
// nlohmann::json finds this by argument-dependent lookup, so it must stay in the same namespace as
// PullReport.
void to_json(ordered_json& out, const PullReport& report) {
    out = ordered_json{{"failures", report.failures}};
}
PullReport cloud_pull_identities() {
    throw std::runtime_error("pull stopped");
}
// Returns a PullReport, not an error, which is why the failed call still answers ok. The outer
// braces build the report and the inner ones its list with one entry.
PullReport pull_failed(std::string_view description) {
    return {{"worker: " + std::string(description)}};
}

// Has neither an error type nor an on_failure function and is routed as synchronous, so the
// exception must be caught on the direct path as well.
std::string connector_diagnostics() {
    throw std::runtime_error("main thread failure");
}

// Four bodies throw, and the shape of each answer depends on the row: a ConnectorError becomes an
// object with kind and message, a string error becomes plain text, and pull_failed yields a
// successful result. The exception text is carried along, as in "worker stopped on youtube".
TEST_F(DispatcherTest, AFailingBodyAnswersTheCatchAllKindOfItsErrorType) {
    using namespace rows;
    table_->add(async_command("connector_health", &connector_health,
                              on_failure(&connectors::framework::error::internal_task_error),
                              arg<std::string>("connector_id")));
    table_->add(async_command("security_recovery_sign", &security_recovery_sign,
                              arg<std::string>("message_base64")));
    table_->add(sync_command("connector_diagnostics", &connector_diagnostics));
    table_->add(
        async_command("cloud_pull_identities", &cloud_pull_identities, on_failure(&pull_failed)));
    ASSERT_TRUE(table_->problems().empty());

    Answer connector = call("connector_health", {{"connectorId", "youtube"}});
    EXPECT_FALSE(connector.ok);
    EXPECT_EQ(connector.value,
              (ordered_json{{"kind", "Internal"},
                            {"message", "internal task error: worker stopped on youtube"}}));

    Answer message = call("security_recovery_sign", {{"messageBase64", "AA=="}});
    EXPECT_FALSE(message.ok);
    EXPECT_EQ(message.value, "internal task error: unknown failure");

    // A command that reports a failed worker in its own words, inside its result.
    Answer pull = call("cloud_pull_identities", json::object());
    EXPECT_TRUE(pull.ok);
    EXPECT_EQ(pull.value, (ordered_json{{"failures", {"worker: pull stopped"}}}));

    Answer sync = call("connector_diagnostics", json::object());
    EXPECT_FALSE(sync.ok);
    EXPECT_EQ(sync.value, "internal task error: main thread failure");

    // Every call is independent: the next one is answered as usual.
    EXPECT_EQ(call("connector_sync", {{"connectorId", "x"}}).value, "x");
}

// A gate that the slow bodies wait at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;
};
Gate& gate() {
    static Gate g;
    return g;
}

std::expected<std::string, ConnectorError> connector_connect(const std::string& id) {
    std::unique_lock lock(gate().mutex);
    ++gate().waiting;
    // notify_all is needed because blocked bodies and the test wait on the same variable;
    // notify_one could wake another body and leave the test asleep.
    gate().changed.notify_all();
    // Waiting releases the mutex, which lets the next body enter and count itself. The predicate
    // sends a body back to sleep when the wake-up was only another arrival.
    gate().changed.wait(lock, [] { return gate().open; });
    return id;
}

TEST_F(DispatcherTest, SlowAsynchronousCallsRunTogetherWithoutHoldingASynchronousOne) {
    using namespace rows;
    table_->add(async_command("connector_connect", &connector_connect,
                              on_failure(&connectors::framework::error::internal_task_error),
                              arg<std::string>("connector_id")));
    ASSERT_TRUE(table_->problems().empty());

    // If fewer than this many bodies could run at once, waiting would never reach 100 while the
    // gate is closed and the timed wait below would fail.
    constexpr int kCalls = 100;
    std::mutex answers_mutex;
    std::condition_variable all_answered;
    // Each call sends a different id, "0" to "99", and gets it back, so a set of size 100 means
    // that every call was answered with its own value.
    std::set<std::string> answers;
    for (int i = 0; i < kCalls; ++i) {
        const bool taken = dispatcher_.dispatch(
            {"connector_connect", {{"connectorId", std::to_string(i)}}, [&](Answer a) {
                 // Responders of asynchronous calls can run at the same time on different workers.
                 // Notifying under the lock also keeps all_answered alive during the call, since
                 // the test cannot see the last answer and leave its scope until the lock is
                 // released.
                 std::lock_guard lock(answers_mutex);
                 answers.insert(a.value.get<std::string>());
                 all_answered.notify_all();
             }});
        ASSERT_TRUE(taken);
    }
    {
        // All hundred bodies are blocked at once: none waits for another to finish.
        std::unique_lock lock(gate().mutex);
        // The timeout turns missing parallelism into a failed test instead of a hang.
        ASSERT_TRUE(gate().changed.wait_for(lock, std::chrono::seconds(20),
                                            [] { return gate().waiting == kCalls; }));
    }
    // A synchronous call is answered before dispatch returns, while they are all still blocked.
    std::optional<Answer> sync_answer;
    EXPECT_TRUE(dispatcher_.dispatch(
        {"device_platform_command", json::object(), [&](Answer a) { sync_answer = a; }}));
    ASSERT_TRUE(sync_answer.has_value());
    EXPECT_EQ(sync_answer->value, "desktop");
    {
        std::lock_guard lock(answers_mutex);
        // Still empty, so the synchronous answer did not depend on any blocked call finishing
        // first.
        EXPECT_TRUE(answers.empty());
    }
    {
        // The flag changes under the mutex, so a body cannot check it, find it closed and then
        // miss the notification before it falls asleep. The block ends before notify_all, so woken
        // bodies can take the lock at once.
        std::lock_guard lock(gate().mutex);
        gate().open = true;
    }
    gate().changed.notify_all();
    std::unique_lock lock(answers_mutex);
    ASSERT_TRUE(all_answered.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return answers.size() == kCalls; }));
}

// A row with an unlisted name or the wrong mode does not compile (see the compile-fail tests in
// tests/commands/CMakeLists.txt); the table itself refuses a name routed twice.
TEST(CommandTableTest, RefusesANameRoutedTwice) {
    using namespace rows;
    CommandTable table;
    table.add(sync_command("device_platform_command", &device_platform_command));
    table.add(sync_command("device_platform_command", &device_platform_command));
    // The second row is dropped and reported as a problem; add itself does not throw, so callers
    // have to look at problems().
    EXPECT_EQ(table.rows().size(), 1u);
    EXPECT_EQ(table.problems(),
              (std::vector<std::string>{"device_platform_command: routed twice"}));
}

TEST(CommandTableTest, TheApplicationTableIsSound) {
    CommandTable table = app::build_command_table();
    EXPECT_TRUE(table.problems().empty()) << ::testing::PrintToString(table.problems());
    // Compares addresses, not contents: find must return the very row held in the table, so a
    // lookup that landed on another row would be noticed.
    for (const auto& row : table.rows())
        EXPECT_EQ(table.find(row.name), &row);

    std::set<std::string_view> names;
    int sync = 0;
    for (const auto& entry : kCommandNames) {
        names.insert(entry.name);
        // The comparison adds 1 for a synchronous entry and 0 for any other.
        sync += entry.mode == Mode::sync;
    }
    // Counting a set means that a name listed twice would lower this number. These totals and the
    // two lengths below are fixed by hand and must be updated together with the list of names.
    EXPECT_EQ(names.size(), 135u);
    EXPECT_EQ(sync, 48);  // tiktok_publish_creator_info runs on the worker pool
    EXPECT_EQ(kShortestCommandName, 6u);
    EXPECT_EQ(kLongestCommandName, 44u);
}

// Each underscore is dropped and the letter after it raised, so cloud_api_url gives cloudApiUrl. A
// name without underscores is unchanged, and digits stay where they are, as in challengeBase64.
// Callers must use these keys, so a change here alters the arguments that every command accepts.
TEST(CamelCaseKeyTest, FollowsTheParameterNames) {
    EXPECT_EQ(camel_case_key("connector_id"), "connectorId");
    EXPECT_EQ(camel_case_key("namespace"), "namespace");
    EXPECT_EQ(camel_case_key("cloud_api_url"), "cloudApiUrl");
    EXPECT_EQ(camel_case_key("challenge_base64"), "challengeBase64");
    EXPECT_EQ(camel_case_key("cancel_state"), "cancelState");
}

}  // namespace
}  // namespace brindlecove::commands
