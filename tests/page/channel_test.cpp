/*
 * Drives Channel with messages as a page would send them and checks the answers, along with what
 * reached the desktop, the dispatcher, the listeners and the event sink. Fixture wires a channel
 * to recording fakes, and its call helper sends one message and returns the single answer. A
 * message passes the permission lists first; after that, plugin commands are handled by the
 * channel and the application's own go to the dispatcher. The update test builds a second channel,
 * because Fixture sets up neither an updater nor a runner for blocking work. The last tests cover
 * the text form of messages and answers without a channel.
 */
#include "page/channel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brindlecove::page::channel {
namespace {

using brindlecove::commands::Answer;
using nlohmann::json;

// Records each request in place of acting on it, so a test can check both that a permitted call
// arrived and that a refused one did not. Launching and revealing report success in every case,
// which means a failed answer must come from the channel.
class FakeDesktop final : public Desktop {
  public:
    std::expected<void, std::string> launch_default(std::string_view uri) override {
        launched.emplace_back(uri);
        return {};
    }
    void file_dialog(DialogKind kind, const DialogOptions& options,
                     brindlecove::commands::Responder respond) override {
        // The request is stored before the answer is sent, and the answer is sent before this
        // method returns. Fixture::call relies on that, as it reads its list of answers as soon as
        // receive comes back. Save answers with a fixed path, and other kinds with null.
        dialogs.emplace_back(kind, options);
        respond(
            Answer::success(kind == DialogKind::Save ? json("/tmp/report.txt") : json(nullptr)));
    }
    std::expected<void, std::string> reveal(std::string_view path) override {
        revealed.emplace_back(path);
        return {};
    }

    std::vector<std::string> launched;
    std::vector<std::pair<DialogKind, DialogOptions>> dialogs;
    std::vector<std::string> revealed;
};

struct Fixture {
    // The channel is given the addresses of `config`, `desktop` and `listeners`, and its callbacks
    // write to `dispatched` and `emitted`. They are declared ahead of it so that they exist before
    // it is built and are destroyed after it. The callbacks hold `this`, so a Fixture must stay
    // where it was made and not be copied or moved.
    page::app_config::Config config = *page::app_config::build_config();
    FakeDesktop desktop;
    Listeners listeners;
    std::vector<std::string> dispatched;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> emitted;
    Channel channel{Channel::Setup{&page::permissions::compiled(), &config,
                                   [this](brindlecove::commands::Invocation call) {
                                       // This dispatcher knows a single command. Returning false
                                       // without responding is how it says a name is unknown, and
                                       // the channel then answers "Command nope not found" itself.
                                       if (call.name != "device_platform_command") {
                                           return false;
                                       }
                                       dispatched.push_back(call.name);
                                       call.respond(Answer::success("desktop"));
                                       return true;
                                   },
                                   &desktop, &listeners,
                                   [this](std::string event, nlohmann::ordered_json payload) {
                                       emitted.emplace_back(std::move(event), std::move(payload));
                                   }}};

    // Sends one call and answers what came back (exactly one answer is expected).
    Answer call(std::string command, json args = json::object(), std::string_view window = "main",
                bool local = true) {
        // The callback holds a reference to this local list, so the helper suits commands that are
        // answered before receive returns. A list, and not a single slot, lets a second answer
        // show up as a failed expectation instead of overwriting the first.
        std::vector<Answer> answers;
        channel.receive(window, local, Message{std::move(command), std::move(args)},
                        [&](Answer answer) { answers.push_back(std::move(answer)); });
        EXPECT_EQ(answers.size(), 1u);
        // An expectation does not stop the test, so the empty case needs an answer of its own;
        // front() on an empty vector would be undefined behaviour.
        return answers.empty() ? Answer::failure("no answer") : answers.front();
    }
};

TEST(PageChannel, RoutesCallsAndRefusals) {
    struct Case {
        std::string command;
        std::string_view window;
        bool local;
        bool ok;
        json value;
    };
    // Three kinds of refusal are told apart by their text. "not found" means the dispatcher did
    // not know the name, "not allowed by ACL" means the window, the origin or the grants ruled the
    // call out, and "is not available on this platform" means the call was granted but nothing
    // here provides it.
    const Case cases[] = {
        {"device_platform_command", "main", true, true, "desktop"},
        {"nope", "main", true, false, "Command nope not found"},
        {"plugin:dialog|message", "main", true, false,
         "Command plugin:dialog|message not allowed by ACL"},
        {"plugin:opener|open_path", "main", true, false,
         "Command plugin:opener|open_path not allowed by ACL"},
        {"plugin:window|close", "main", true, false,
         "Command plugin:window|close not allowed by ACL"},
        // Another window, or a page not from the embedded assets, reaches nothing.
        {"plugin:app|version", "spotify-login", true, false,
         "Command plugin:app|version not allowed by ACL"},
        {"device_platform_command", "spotify-login", true, false,
         "Command device_platform_command not allowed by ACL"},
        {"device_platform_command", "main", false, false,
         "Command device_platform_command not allowed by ACL"},
        {"plugin:app|version", "main", true, true, "1.0.6"},
        {"plugin:app|name", "main", true, true, "Brindlecove"},
        {"plugin:app|identifier", "main", true, true, "com.brindlecove.desktop"},
        // The update service is not set up in this fixture.
        {"plugin:updater|check", "main", true, false,
         "Command plugin:updater|check is not available on this platform"},
        // Granted but not provided by this shell.
        {"plugin:tray|new", "main", true, false,
         "Command plugin:tray|new is not available on this platform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " from " + std::string(c.window));
        // A new fixture for each row, so the count of dispatched calls below starts from zero.
        Fixture fixture;
        Answer answer = fixture.call(c.command, json::object(), c.window, c.local);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(json(answer.value), c.value);
        // One dispatch is expected just for the row where device_platform_command is sent by the
        // local main window. The same command from "spotify-login", or from a page that is not
        // local, must be stopped before the dispatcher, so checking the error text alone would not
        // be enough.
        EXPECT_EQ(fixture.dispatched.size(),
                  c.ok && c.command == "device_platform_command" ? 1u : 0u);
    }
}

TEST(PageChannel, OpenerAdmitsOnlyItsScope) {
    struct Case {
        std::string url;
        bool opened;
    };
    // The web and mail addresses match the opener's scope. The others must be turned down,
    // including the application's own brindlecove scheme, which a page has no need to hand to the
    // desktop.
    const Case cases[] = {
        {"https://www.youtube.com/watch?v=1", true},
        {"mailto:hello@example.com", true},
        {"file:///etc/passwd", false},
        {"brindlecove://localhost/index.html", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Fixture fixture;
        Answer answer = fixture.call("plugin:opener|open_url", {{"url", c.url}});
        EXPECT_EQ(answer.ok, c.opened) << answer.value.dump();
        // Checked in both directions: an admitted address is launched exactly once, and a refused
        // one does not reach the desktop at all.
        EXPECT_EQ(fixture.desktop.launched.size(), c.opened ? 1u : 0u);
        if (!c.opened) {
            EXPECT_EQ(answer.value, "Not allowed to open url " + c.url);
        }
    }
    // One fixture serves the next three calls, so the final check covers them together. The first
    // has a web address that would pass the scope but also asks for a certain program, the second
    // gives a number as the address, and the third leaves it out.
    Fixture fixture;
    EXPECT_FALSE(
        fixture.call("plugin:opener|open_url", {{"url", "https://a.example"}, {"with", "firefox"}})
            .ok);
    EXPECT_FALSE(fixture.call("plugin:opener|open_url", {{"url", 5}}).ok);
    EXPECT_FALSE(fixture.call("plugin:opener|open_url").ok);
    EXPECT_TRUE(fixture.desktop.launched.empty());
}

// The desktop reads each of these texts only up to its first NUL, so they would act on
// something other than what was checked or what the page showed.
TEST(PageChannel, TextsWithANulAreRefusedBeforeTheDesktopSeesThem) {
    // Built by count because a NUL inside a plain literal would end the text when it is joined as
    // a C string. A std::string keeps its length, so the characters after the NUL stay in the
    // argument.
    const std::string nul(1, '\0');
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // In each row the part before the NUL looks acceptable by itself. The first address up to
    // "v=1" is one that the scope test above opens, so the refusal has to come from the NUL. For
    // the dialog the error also names the `options` argument that the field sits in.
    const Case cases[] = {
        {"plugin:opener|open_url",
         {{"url", "https://www.youtube.com/watch?v=1" + nul + "x"}},
         "`url` must not contain a NUL character"},
        {"plugin:opener|reveal_item_in_dir",
         {{"path", "/home/user/report.txt" + nul + ".pdf"}},
         "`path` must not contain a NUL character"},
        {"plugin:dialog|save",
         {{"options", {{"defaultPath", "/home/user/run.sh" + nul + ".txt"}}}},
         "invalid args `options` for command `plugin:dialog|save`: "
         "`defaultPath` must not contain a NUL character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Fixture fixture;
        Answer answer = fixture.call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
        // All three records are checked for each command, so a text passed on by the wrong route
        // would be noticed as well.
        EXPECT_TRUE(fixture.desktop.launched.empty());
        EXPECT_TRUE(fixture.desktop.revealed.empty());
        EXPECT_TRUE(fixture.desktop.dialogs.empty());
    }
}

TEST(PageChannel, ListenersAndPageEvents) {
    Fixture fixture;
    // Both calls listen for the same event and must get different ids, since an id is what
    // unlisten uses to pick out one registration.
    Answer first = fixture.call("plugin:event|listen", {{"event", "tiktok_publish_progress"}});
    Answer second = fixture.call("plugin:event|listen", {{"event", "tiktok_publish_progress"}});
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_NE(first.value, second.value);
    EXPECT_TRUE(fixture.listeners.any("tiktok_publish_progress"));
    EXPECT_FALSE(fixture.listeners.any("security://system-resumed"));

    EXPECT_TRUE(fixture
                    .call("plugin:event|unlisten",
                          {{"event", "tiktok_publish_progress"}, {"eventId", first.value}})
                    .ok);
    // One of the two registrations is left, so the event still counts as listened to. It stops
    // counting once the second id is removed.
    EXPECT_TRUE(fixture.listeners.any("tiktok_publish_progress"));
    fixture.call("plugin:event|unlisten",
                 {{"event", "tiktok_publish_progress"}, {"eventId", second.value}});
    EXPECT_FALSE(fixture.listeners.any("tiktok_publish_progress"));
    // Without an event name there is nothing to register, so the call fails.
    EXPECT_FALSE(fixture.call("plugin:event|listen").ok);

    // An event sent by the page is handed to the sink given at setup, with its name and payload
    // unchanged. The payload is compared as text to pin its exact JSON form.
    EXPECT_TRUE(fixture.call("plugin:event|emit", {{"event", "x"}, {"payload", {{"a", 1}}}}).ok);
    ASSERT_EQ(fixture.emitted.size(), 1u);
    EXPECT_EQ(fixture.emitted[0].first, "x");
    EXPECT_EQ(fixture.emitted[0].second.dump(), R"({"a":1})");
}

TEST(PageChannel, DialogsGetTheirOptions) {
    Fixture fixture;
    Answer saved =
        fixture.call("plugin:dialog|save",
                     {{"options",
                       {{"title", "Save diagnostics report"},
                        {"defaultPath", "brindlecove-diagnostics.txt"},
                        {"filters", {{{"name", "Report"}, {"extensions", {"txt", "log"}}}}}}}});
    EXPECT_TRUE(saved.ok);
    // This is the path FakeDesktop gives for Save, so the desktop's answer is passed back to the
    // page as it stands.
    EXPECT_EQ(saved.value, "/tmp/report.txt");
    // Asserted, not just expected, because the next lines index into the list.
    ASSERT_EQ(fixture.desktop.dialogs.size(), 1u);
    const auto& [kind, options] = fixture.desktop.dialogs[0];
    EXPECT_EQ(kind, DialogKind::Save);
    EXPECT_EQ(options.title, "Save diagnostics report");
    EXPECT_EQ(options.default_path, "brindlecove-diagnostics.txt");
    ASSERT_EQ(options.filters.size(), 1u);
    EXPECT_THAT(options.filters[0].extensions, ::testing::ElementsAre("txt", "log"));

    // FakeDesktop answers this kind with null, and the call still counts as successful: an empty
    // result is not an error.
    Answer opened = fixture.call("plugin:dialog|open", {{"options", {{"multiple", true}}}});
    EXPECT_TRUE(opened.ok);
    EXPECT_TRUE(fixture.desktop.dialogs[1].second.multiple);

    Answer wrong = fixture.call("plugin:dialog|open", {{"options", {{"multiple", "yes"}}}});
    EXPECT_FALSE(wrong.ok);
    // The text "yes" is not a boolean, so the options are refused before a dialog is asked for,
    // and the count stays at the two earlier requests.
    EXPECT_EQ(fixture.desktop.dialogs.size(), 2u);
}

TEST(PageChannel, UpdateOperationsNeedACheckFirst) {
    Fixture fixture;
    // The updater is given an address and a key, but no request is made in this test: the first
    // three operations are refused at once, and the check is queued without being run.
    runtime::updater::Updater updater({{"https://brindlecove.com/updates/latest.json"}, "key"},
                                      "1.0.6",
                                      *support::http::ClientFactory::production().client());
    // Stands in for the blocking runner. Work is collected and not executed, which lets the test
    // see that it was handed over.
    std::vector<std::function<void()>> queued;
    Channel channel{Channel::Setup{&page::permissions::compiled(), &fixture.config,
                                   [](brindlecove::commands::Invocation) { return false; },
                                   &fixture.desktop, &fixture.listeners,
                                   [](std::string, nlohmann::ordered_json) {}, &updater,
                                   [&](std::function<void()> work) { queued.push_back(work); }}};
    for (std::string operation : {"download", "install", "download_and_install"}) {
        SCOPED_TRACE(operation);
        std::optional<Answer> answer;
        channel.receive("main", true, Message{"plugin:updater|" + operation, json::object()},
                        [&](Answer a) { answer = std::move(a); });
        // The refusal has to be there as soon as receive returns. Nothing has been checked yet, so
        // there is no update to download or install.
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->value, "no update is pending: check for one first");
    }
    // A check goes to the blocking runner, never onto the delivering thread.
    channel.receive("main", true, Message{"plugin:updater|check", json::object()}, [](Answer) {});
    // Exactly one piece of work also shows that the three refused operations above queued nothing.
    EXPECT_EQ(queued.size(), 1u);
}

TEST(PageChannel, ReadsMessages) {
    auto message = parse_message(R"({"cmd":"connector_sync","args":{"connectorId":"x"}})");
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->command, "connector_sync");
    EXPECT_EQ(message->args, json({{"connectorId", "x"}}));
    // Arguments that are not an object, here the array [1], are replaced by an empty object, and
    // the message is still accepted.
    EXPECT_EQ(parse_message(R"({"cmd":"a","args":[1]})")->args, json::object());

    // The rows cover text that is not JSON, a value that is not an object, a command that is a
    // number, an empty command, extra text after a complete object, and arguments nested 200
    // arrays deep. That last text is well-formed JSON, so it is the depth that makes it
    // unreadable.
    for (std::string bad :
         {std::string("not json"), std::string("[]"), std::string(R"({"cmd":1})"),
          std::string(R"({"cmd":""})"), std::string(R"({"cmd":"a"} x)"),
          R"({"cmd":"a","args":)" + std::string(200, '[') + std::string(200, ']') + "}"}) {
        // Cut to 40 characters so that the deeply nested row does not flood the test output.
        SCOPED_TRACE(bad.substr(0, 40));
        auto parsed = parse_message(bad);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_THAT(parsed.error(), ::testing::StartsWith("unreadable command message: "));
    }
}

TEST(PageChannel, AnswersAreAlwaysValidJson) {
    EXPECT_EQ(encode_answer(Answer::success(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_EQ(encode_answer(Answer::failure("Command nope not found")),
              R"({"ok":false,"value":"Command nope not found"})");
    // The byte 0xff cannot occur in UTF-8. It is replaced by U+FFFD, the three bytes ef bf bd, so
    // a stray byte in a result neither makes encoding fail nor gives the page invalid JSON.
    std::string encoded = encode_answer(Answer::success(std::string("bad \xff byte")));
    EXPECT_TRUE(json::accept(encoded));
    EXPECT_THAT(encoded, ::testing::HasSubstr("bad \xef\xbf\xbd byte"));
}

}  // namespace
}  // namespace brindlecove::page::channel
