// The Brindlecove Cloud, Security and Diagnostics tabs and the Spotify for Artists panel, in the
// real window under Xvfb against canned command answers, where what they say must be something
// a person can act on: a locked keyring says how to unlock it, on sign-in and at start; a
// forgotten device key is not made again by the page; a pull that could not reach the cloud
// says so; the migration fields say what they take; pairing without the web app's address is
// not offered and names the file that takes it; the protected key offers nothing that needs a
// password prompt there is none of, and a failed Test is a sentence; the device-trust keys and
// the clearing say how to unlock a locked keyring; the problems list says what it holds; an
// empty artist ID is said by its field. One window runs all of it.
//
// Set BRINDLECOVE_SCREENSHOT to a file path to save a PNG of each of these tabs, light and
// dark, at 1080×760 and 800×600, beside it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "page/app_config.hpp"
#include "platform/linux/shell_gtk.hpp"
#include "support/worker_pool.hpp"
#include "testing/web_view_calls.hpp"

namespace brindlecove {
namespace {

using brindlecove::commands::Answer;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
using platform::linux_layer::GtkShell;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::web_view::click;
using testing::web_view::page_call;
using testing::web_view::page_json;
using testing::web_view::page_until;
using testing::web_view::text_or_empty;
using testing::web_view::text_until;

// The labels of the buttons shown inside `scope`.
json shown_buttons(WebKitWebView* view, const std::string& scope) {
    return page_json(view, "return [...document.querySelectorAll(" +
                               json(scope + " button").dump() +
                               ")].filter((b) => !b.hidden).map((b) => b.textContent);");
}

void show_tab(WebKitWebView* view, const std::string& tab) {
    page_call(view, "document.getElementById('tab-" + tab + "').click(); return true;");
    ASSERT_TRUE(
        page_until(view, "document.getElementById('panel-" + tab + "').childElementCount > 0"));
}

const std::string kLocked =
    "secure storage read failed: the keyring collection holding the item is locked";

// The local store's answer when the keyring holding its key is locked, in `message`.
ordered_json locked_answer(const std::string& message = kLocked) {
    return {{"message", message}, {"locked", true}};
}

// The commands the page calls, each answered by a function of its arguments; a name without one
// answers "not found", as the shell does for a name it does not know.
class Commands {
  public:
    using Reply = std::function<Answer(const json& args)>;

    Commands() {
        set("connector_list", [](const json&) {
            return Answer::success(ordered_json::array({{{"id", "spotify"},
                                                         {"displayName", "Spotify"},
                                                         {"description", "Reads Spotify."},
                                                         {"enabled", true},
                                                         {"requiredConfigKeys", json::array()}}}));
        });
        for (const char* name : {"connector_health", "facebook_personal_health"})
            set(name, [](const json& args) {
                return Answer::success({{"connectorId", args.value("connectorId", "spotify")},
                                        {"connectionState", "disconnected"},
                                        {"lastSuccessfulSyncUnix", nullptr},
                                        {"lastAttemptedSyncUnix", nullptr},
                                        {"lastSafeErrorCode", nullptr},
                                        {"tokenExpiryState", "no_token"},
                                        {"configPresent", true},
                                        {"cacheState", "empty"}});
            });
        set("connector_status", [](const json&) { return Answer::success("disconnected"); });
        for (const char* name : {"connector_settings_problem", "facebook_personal_settings_problem",
                                 "facebook_personal_cached_snapshot", "spotify_cached_snapshot",
                                 "web_login_settings_problem", "secure_local_store_load"})
            set(name, [](const json&) { return Answer::success(nullptr); });
        set("oauth_broker_available", [](const json&) { return Answer::success(false); });
        set("cloud_api_url",
            [](const json&) { return Answer::success("https://api.brindlecove.invalid"); });
        set("device_display_name_command",
            [](const json&) { return Answer::success("Test laptop"); });
        set("device_platform_command", [](const json&) { return Answer::success("linux"); });
        set("device_key_public_command",
            [](const json&) { return Answer::success("BPubKeyOfThisComputer0123456789"); });
        set("security_recovery_key_exists", [](const json&) { return Answer::success(false); });
        set("security_hardened_recovery_key_exists",
            [](const json&) { return Answer::success(true); });
        set("security_check_auth_available", [](const json&) {
            return Answer::success(
                {{"available", false}, {"reason", "no polkit agent is running"}});
        });
    }

    void set(const std::string& name, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[name] = std::move(reply);
    }

    std::size_t count(const std::string& name) {
        std::lock_guard lock(mutex_);
        return calls_[name];
    }

    brindlecove::commands::CommandHandler handler() {
        return [this](brindlecove::commands::Invocation call) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                calls_[call.name] += 1;
                auto found = replies_.find(call.name);
                if (found == replies_.end())
                    return false;
                reply = found->second;
            }
            call.respond(reply(call.args));
            return true;
        };
    }

  private:
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, std::size_t> calls_;
};

// Loads the page again, as a start of the program does, and waits for its card.
void start_again(WebKitWebView* view) {
    // The mark goes with the old document, so that the new one is the one waited for.
    page_call(view, "window.__before = true; return true;");
    webkit_web_view_reload(view);
    ASSERT_TRUE(
        page_until(view,
                   "!window.__before && document.querySelector('[data-connector=\"spotify\"] "
                   "[data-view=\"spotify-artists\"]')"));
}

// A locked keyring: signing in says it is locked and how to unlock it, the library's words
// under "Details"; a session that cannot be read at start is not "Sign in", but says why.
void a_locked_keyring_says_how_to_unlock_it(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("a locked keyring");
    commands.set("secure_local_store_save",
                 [](const json&) { return Answer::failure(locked_answer()); });
    show_tab(view, "cloud");
    page_call(view, "document.getElementById('cloud-token').value = 'bcv-1'; return true;");
    click(view, "#panel-cloud .cloud-form", "Sign in");
    const std::string message = "#panel-cloud .cloud-form > .message";
    ASSERT_TRUE(page_until(view, "document.querySelector('" + message + ".error')"));
    EXPECT_EQ(text_or_empty(view, message + " .error-sentence"),
              "The keyring that holds Brindlecove's sign-ins on this computer is locked. Unlock "
              "it: log in to the desktop again, or open Passwords and Keys (seahorse) and "
              "unlock “Login”. Then try again.");
    EXPECT_EQ(text_or_empty(view, message + " details code"),
              "The session token could not be saved on this computer: " + kLocked);

    // At start the session cannot be read: the top bar and the panel say why.
    commands.set("secure_local_store_load",
                 [](const json&) { return Answer::failure(locked_answer()); });
    start_again(view);
    EXPECT_TRUE(page_until(view,
                           "document.getElementById('cloud-badge').textContent === 'Brindlecove "
                           "Cloud: keyring locked'"))
        << text_or_empty(view, "#cloud-badge");
    show_tab(view, "cloud");
    EXPECT_TRUE(text_until(view, "#cloud-state", "could not be read"))
        << text_or_empty(view, "#cloud-state");
    EXPECT_TRUE(text_until(view, message + " .error-sentence", "keyring that holds"))
        << text_or_empty(view, message);
    EXPECT_THAT(text_or_empty(view, message + " details code"), HasSubstr(kLocked));

    // The answer's "locked" tells it, whatever the words; words that say "is locked" in an
    // answer that does not are a session that could not be read, like any other.
    const std::string other_words = "secure storage read failed: the collection is not open";
    commands.set("secure_local_store_load", [other_words](const json&) {
        return Answer::failure(locked_answer(other_words));
    });
    start_again(view);
    EXPECT_TRUE(page_until(view,
                           "document.getElementById('cloud-badge').textContent === 'Brindlecove "
                           "Cloud: keyring locked'"))
        << text_or_empty(view, "#cloud-badge");
    commands.set("secure_local_store_load", [](const json&) { return Answer::failure(kLocked); });
    start_again(view);
    EXPECT_TRUE(page_until(view,
                           "document.getElementById('cloud-badge').textContent === 'Brindlecove "
                           "Cloud: session unreadable'"))
        << text_or_empty(view, "#cloud-badge");
    show_tab(view, "cloud");
    EXPECT_TRUE(text_until(view, message, "could not be read: " + kLocked))
        << text_or_empty(view, message);
    EXPECT_EQ(text_or_empty(view, message + " .error-sentence"), "");
}

// The device-trust keys and the clearing of the account data say the same of a locked keyring:
// how to unlock it, their own words under "Details". A clearing none of whose steps met the
// keyring locked says its steps' words as they are.
void keys_and_clearing_say_how_to_unlock_it(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("keys and clearing in a locked keyring");
    const std::string unlock =
        "The keyring that holds Brindlecove's sign-ins on this computer is locked. Unlock it: log "
        "in to the desktop again, or open Passwords and Keys (seahorse) and unlock “Login”. Then "
        "try again.";
    const std::string search = "keyring search for the hardened recovery key failed: " + kLocked;
    const std::string removal = "failed to remove publish jobs file: Is a directory";
    const std::string steps = "Youtube: " + kLocked + " · Publishing jobs: " + removal;
    const auto failing = [](ordered_json error) {
        return [error](const json&) { return Answer::failure(error); };
    };
    // The clearing's answer: the sign-out of YouTube failed, locked or not, and so did a file's
    // removal.
    const auto cleared = [removal](bool locked) {
        return [removal, locked](const json&) {
            return Answer::success(
                ordered_json::array({{{"connectorId", "youtube"},
                                      {"error", locked ? locked_answer() : ordered_json(kLocked)}},
                                     {{"connectorId", "publishing_jobs"}, {"error", removal}}}));
        };
    };
    struct Case {
        const char* what;
        const char* tab;
        std::string scope;  // the section whose buttons are pressed, and whose line answers
        std::vector<std::string> presses;
        const char* command;
        Commands::Reply reply;
        std::string sentence;  // none: the line says `raw` alone
        std::string raw;
    };
    const std::string danger = "#panel-diagnostics .danger-zone";
    const std::vector<Case> cases = {
        {"testing the device key",
         "security",
         "#panel-security section.view:first-of-type",
         {"Test the device key"},
         "device_key_sign_command",
         failing(locked_answer()),
         unlock,
         kLocked},
        {"the recovery key",
         "security",
         "[data-key=\"recovery\"]",
         {"Create or show"},
         "security_recovery_get_or_create_key",
         failing(locked_answer()),
         unlock,
         kLocked},
        {"deleting the protected key",
         "security",
         "[data-key=\"hardened\"]",
         {"Delete", "Press again to delete"},
         "security_hardened_recovery_delete_key",
         failing(locked_answer(search)),
         unlock,
         search},
        {"clearing, a step locked",
         "diagnostics",
         danger,
         {"Remove everything", "Press again to remove everything"},
         "local_account_data_clear",
         cleared(true),
         unlock,
         steps},
        {"clearing, no step locked",
         "diagnostics",
         danger,
         {"Remove everything", "Press again to remove everything"},
         "local_account_data_clear",
         cleared(false),
         "",
         steps},
    };
    start_again(view);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        commands.set(c.command, c.reply);
        show_tab(view, c.tab);
        ASSERT_TRUE(page_until(view,
                               "[...document.querySelectorAll(JSON.parse(input).s + ' button')]"
                               ".some((b) => b.textContent === JSON.parse(input).l && !b.hidden)",
                               {{"s", c.scope}, {"l", c.presses.front()}}));
        for (const std::string& press : c.presses)
            click(view, c.scope, press);
        const std::string line = c.scope + " > .message.error";
        ASSERT_TRUE(page_until(view, "document.querySelector(JSON.parse(input).s)", {{"s", line}}))
            << text_or_empty(view, c.scope + " > .message");
        if (c.sentence.empty()) {
            EXPECT_EQ(text_or_empty(view, line), c.raw);
            EXPECT_EQ(text_or_empty(view, line + " .error-sentence"), "");
        } else {
            EXPECT_EQ(text_or_empty(view, line + " .error-sentence"), c.sentence);
            EXPECT_EQ(text_or_empty(view, line + " details code"), c.raw);
        }
    }
}

// Bringing the accounts without a connection says the cloud was not reached, not that the
// session is wrong; the migration fields say what they take.
void bring_accounts_offline(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("bring accounts offline");
    const std::string raw = "error sending request: Could not resolve host: api.brindlecove.com";
    commands.set("cloud_pull_identities", [raw](const json&) {
        return Answer::success({{"pulled", json::array()},
                                {"skippedExisting", json::array()},
                                {"failed", json::array()},
                                {"skippedReason", "workspace_list_failed"},
                                {"skippedDetail", raw}});
    });
    show_tab(view, "cloud");
    click(view, "#panel-cloud", "Bring my accounts");
    EXPECT_TRUE(text_until(view, ".pull-result",
                           "Brindlecove Cloud could not be reached. Check this computer's internet "
                           "connection, then try again."))
        << text_or_empty(view, ".pull-result");
    EXPECT_THAT(text_or_empty(view, ".pull-result"), Not(HasSubstr("session token")));
    EXPECT_EQ(text_or_empty(view, ".pull-result details code"), raw);

    const json hints =
        page_json(view,
                  "return Object.fromEntries([...document.querySelectorAll('.migrate-form .field')]"
                  "  .map((f) => [f.querySelector('label').textContent,"
                  "    f.querySelector('.hint')?.textContent ?? '']));");
    for (const char* label : {"Kind", "Migration item ID"})
        EXPECT_NE(hints.value(label, ""), "") << label;
}

// Forgetting the device key does not make a new one at once: the page does not read the key
// again, and says when one is made.
// A key file restored as root is refused with its fix: the command on a line of its own.
void a_key_file_of_roots_says_how_to_give_it_back(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("a key file of root's");
    const std::string file =
        "/home/ann/.local/share/com.brindlecove.desktop/secure_store/"
        "device_identity_key.enc.json";
    const std::string refusal = "could not use '" + file +
                                "': it belongs to root; to give it back to you, run:\nsudo chown "
                                "-h ann: -- '" +
                                file + "'";
    commands.set("device_key_public_command",
                 [refusal](const json&) { return Answer::failure(refusal); });
    start_again(view);
    show_tab(view, "security");
    const std::string device = "#panel-security section.view:first-of-type";
    ASSERT_TRUE(text_until(view, device + " > .message.error", "it belongs to root"))
        << text_or_empty(view, device + " > .message");
    // The line break before the command is kept as the page shows it.
    EXPECT_EQ(page_json(view, "const m = document.querySelector('" + device +
                                  " > .message.error'); return [getComputedStyle(m).whiteSpace, "
                                  "m.textContent];"),
              json::array({"pre-line", refusal}));
    EXPECT_TRUE(text_until(view, device + " dl", "Could not be read"));
    commands.set("device_key_public_command",
                 [](const json&) { return Answer::success("BPubKeyOfThisComputer0123456789"); });
    start_again(view);
}

void forgetting_the_device_key(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("forget the device key");
    commands.set("device_key_forget_command", [](const json&) { return Answer::success(nullptr); });
    show_tab(view, "security");
    const std::string device = "#panel-security section.view:first-of-type";
    ASSERT_TRUE(text_until(view, device + " dl", "BPubKey"));
    const std::size_t reads = commands.count("device_key_public_command");
    click(view, device, "Forget the device key");
    click(view, device, "Press again to forget");
    EXPECT_TRUE(text_until(view, device + " > .message.ok",
                           "A new one is made the next time this computer needs one."))
        << text_or_empty(view, device + " > .message");
    EXPECT_EQ(commands.count("device_key_public_command"), reads);
    EXPECT_THAT(text_or_empty(view, device + " dl"), Not(HasSubstr("BPubKey")));
    EXPECT_EQ(shown_buttons(view, device + " .actions"), json::array());
    // Shown again, the tab still does not make one.
    show_tab(view, "diagnostics");
    show_tab(view, "security");
    EXPECT_TRUE(text_until(view, device + " dl", "a new one is made when it is needed"));
    EXPECT_EQ(commands.count("device_key_public_command"), reads);
}

// Without local authentication the protected key offers neither "Check it's me" nor Test;
// with it, a Test that was not confirmed answers a sentence.
void the_protected_key_offers_what_works(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("the protected key");
    const std::string hardened = "[data-key=\"hardened\"]";
    start_again(view);
    show_tab(view, "security");
    ASSERT_TRUE(text_until(view, hardened, "Local authentication is not available"));
    EXPECT_TRUE(
        page_until(view, "document.getElementById('key-hardened-state').textContent !== ''"));
    EXPECT_EQ(shown_buttons(view, hardened + " .actions"),
              json::array({"Create or show", "Delete"}));

    commands.set("security_check_auth_available", [](const json&) {
        return Answer::success({{"available", true}, {"reason", nullptr}});
    });
    const std::string dismissed =
        "The password prompt was dismissed. Try again, and enter your account password when it is "
        "asked for.";
    commands.set("security_hardened_recovery_sign", [dismissed](const json&) {
        return Answer::failure("signing failed, or local authentication was not completed: " +
                               dismissed);
    });
    show_tab(view, "diagnostics");
    show_tab(view, "security");
    EXPECT_TRUE(page_until(view, "[...document.querySelectorAll('" + hardened +
                                     " .actions button')].filter((b) => !b.hidden).length === 4"))
        << shown_buttons(view, hardened + " .actions");
    EXPECT_EQ(shown_buttons(view, hardened + " .actions"),
              json::array({"Check it's me", "Create or show", "Test", "Delete"}));
    click(view, hardened + " .actions", "Test");
    ASSERT_TRUE(page_until(view, "document.querySelector('" + hardened + " > .message.error')"));
    EXPECT_EQ(
        text_or_empty(view, hardened + " > .message .error-sentence"),
        "The protected key was not used, as it was not confirmed that it is you. " + dismissed);
}

// Without the web app's address, pairing is not offered: the line says which setting goes into
// which file.
void pairing_without_the_web_app(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("pairing without the web app");
    const std::string file = "/home/ann/.config/com.brindlecove.desktop/.env";
    commands.set("web_login_settings_problem", [file](const json&) {
        return Answer::success(
            {{"message",
              "Web Interface Login will be available after the Brindlecove web app is connected."},
             {"settingsFile", file}});
    });
    start_again(view);
    show_tab(view, "security");
    const std::string pairing = "#panel-security section.view:has(#pairing)";
    EXPECT_TRUE(text_until(view, pairing + " > .message.warning", file))
        << text_or_empty(view, pairing + " > .message");
    EXPECT_THAT(text_or_empty(view, pairing + " > .message"), HasSubstr("WEB_APP_URL"));
    // With the line that sets it, as an example, apart from the sentence.
    EXPECT_EQ(text_or_empty(view, pairing + " > .message code.command"),
              "WEB_APP_URL=https://app.brindlecove.com");
    EXPECT_EQ(shown_buttons(view, pairing), json::array());
    testing::web_view::screenshots(view, "pairing-without-the-web-app",
                                   WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT);

    // A settings file that could not be used is named with why, never as the one to add to.
    commands.set("web_login_settings_problem", [file](const json&) {
        return Answer::success(
            {{"message",
              "Web Interface Login will be available after the Brindlecove web app is connected."},
             {"settingsFile", file},
             {"settingsFileRead", false},
             {"couldNotUse",
              {{"file", file}, {"reason", "line 3: expected '=' after the variable name"}}}});
    });
    start_again(view);
    show_tab(view, "security");
    EXPECT_TRUE(text_until(view, pairing + " > .message.warning", "could not use"))
        << text_or_empty(view, pairing + " > .message");
    EXPECT_THAT(text_or_empty(view, pairing + " > .message"),
                HasSubstr("Brindlecove could not use " + file +
                          ": line 3: expected '=' after the variable name. Fix it, then restart "
                          "Brindlecove."));
    EXPECT_THAT(text_or_empty(view, pairing + " > .message"), Not(HasSubstr("add WEB_APP_URL")));
}

// The check of this computer says when what the program keeps cannot be private on its drive
// (a drive without modes), and says nothing of it otherwise; a keyring that the check found locked
// is said with the way to unlock it, told by the answer's field and not by its words.
void the_check_says_when_files_cannot_be_private(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("the self-check");
    const std::string why =
        "what the program keeps in '/media/ann/USB/data' cannot be private there: it shows as "
        "0755, so other users of this computer can read it, and chmod cannot change modes on "
        "'/media/ann/USB': its file system (exfat) keeps none of its own; mount it with the "
        "options uid=1000,gid=1000,umask=077 (or fmask=177,dmask=077), or keep the program's "
        "folders on a drive that keeps owners and modes";
    const json works = {{"passed", true}, {"error", nullptr}};
    const auto answer = [](std::optional<std::string> files, json store) {
        return [files, store](const json&) {
            return Answer::success({{"os", "linux"},
                                    {"biometricsAvailable", false},
                                    {"biometricsKind", nullptr},
                                    {"biometricsReason", "No polkit agent."},
                                    {"secureStore", store},
                                    {"filesNotPrivate", files ? json(*files) : json(nullptr)}});
        };
    };
    const std::string check = "#panel-security section.view:has(.self-check)";
    show_tab(view, "security");
    commands.set("platform_self_check", answer(why, works));
    click(view, check, "Run the check");
    EXPECT_TRUE(text_until(view, check + " .self-check", "Not private: " + why))
        << text_or_empty(view, check + " .self-check");
    commands.set("platform_self_check", answer(std::nullopt, works));
    click(view, check, "Run the check");
    EXPECT_TRUE(text_until(view, check + " .self-check", "Works"));
    EXPECT_THAT(text_or_empty(view, check + " .self-check"),
                Not(HasSubstr("This program's files")));

    const std::string words =
        "secure storage write failed: the default keyring collection is locked";
    const struct {
        json store;
        std::string says;
    } keyrings[] = {
        {{{"passed", false}, {"error", words}, {"locked", true}},
         "Does not work: it is locked. Unlock it: log in to the desktop again, or open Passwords "
         "and Keys (seahorse) and unlock “Login”."},
        {{{"passed", false}, {"error", words}}, "Does not work: " + words},
    };
    for (const auto& keyring : keyrings) {
        SCOPED_TRACE(keyring.store.dump());
        commands.set("platform_self_check", answer(std::nullopt, keyring.store));
        click(view, check, "Run the check");
        EXPECT_TRUE(text_until(view, check + " .self-check", keyring.says))
            << text_or_empty(view, check + " .self-check");
    }
}

// The problems list says what it holds, also when it is empty.
void diagnostics_say_what_the_list_holds(WebKitWebView* view, Commands& commands) {
    SCOPED_TRACE("diagnostics");
    commands.set("connector_diagnostics", [](const json&) {
        return Answer::success({{"connectors", json::array()},
                                {"recentErrors", json::array()},
                                {"appVersion", "1.0.6"},
                                {"platform", "desktop"},
                                {"deviceLabel", "Test laptop"},
                                {"logDir", nullptr}});
    });
    show_tab(view, "diagnostics");
    click(view, "#panel-diagnostics", "Show report");
    ASSERT_TRUE(text_until(view, "#diagnostics", "Recent problems"));
    const std::string shown = text_or_empty(view, "#diagnostics");
    EXPECT_THAT(shown, HasSubstr("The warnings and errors Brindlecove logged since it started"));
    EXPECT_THAT(shown, Not(HasSubstr("No recent problems.")));
}

// An empty artist ID is said by its field, not in the sign-in section above it.
void an_empty_artist_id_is_said_by_its_field(WebKitWebView* view) {
    SCOPED_TRACE("artist ID");
    const std::string panel = "[data-connector=\"spotify\"] [data-view=\"spotify-artists\"]";
    page_call(view, "document.querySelector('" + panel +
                        " [name=\"artistId\"]').value = ''; return true;");
    click(view, panel, "Read monthly listeners");
    EXPECT_TRUE(text_until(view, panel + " .finding[data-finding-for=\"artistId\"]",
                           "Enter the artist's Spotify ID first."));
    EXPECT_EQ(page_json(view, "return document.querySelector('" + panel +
                                  " [name=\"artistId\"]').getAttribute('aria-invalid');"),
              "true");
    EXPECT_EQ(page_json(view, "return [...document.querySelectorAll('" + panel +
                                  " .message')].map((m) => m.textContent).join('');"),
              "");
}

// With BRINDLECOVE_SCREENSHOT set to shot.png: shot-<label>-<tab>-<scheme>-<width>.png.
void screenshots(WebKitWebView* view, const std::string& label,
                 const std::vector<std::string>& tabs) {
    if (!testing::web_view::screenshot_stem())
        return;
    for (const std::string& tab : tabs) {
        show_tab(view, tab);
        testing::web_view::screenshots(view, label + "-" + tab,
                                       WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT);
    }
}

TEST(PageCloudSecurityWindow, SaysWhatToDoWhereTheWayOnIsBlocked) {
    support::WorkerPool pool;
    const testing::web_view::OwnFolders folders;
    GtkShell shell(0, nullptr, GtkShell::Instances::Many);
    Commands commands;

    WebKitWebView* view = nullptr;
    std::function<void()> checks = [&] {
        start_again(view);
        an_empty_artist_id_is_said_by_its_field(view);
        bring_accounts_offline(view, commands);
        a_key_file_of_roots_says_how_to_give_it_back(view, commands);
        forgetting_the_device_key(view, commands);
        the_check_says_when_files_cannot_be_private(view, commands);
        diagnostics_say_what_the_list_holds(view, commands);
        screenshots(view, "unlocked", {"cloud", "security", "diagnostics"});
        a_locked_keyring_says_how_to_unlock_it(view, commands);
        commands.set("secure_local_store_load",
                     [](const json&) { return Answer::success(nullptr); });
        keys_and_clearing_say_how_to_unlock_it(view, commands);
        the_protected_key_offers_what_works(view, commands);
        pairing_without_the_web_app(view, commands);
        commands.set("secure_local_store_load",
                     [](const json&) { return Answer::failure(kLocked); });
        start_again(view);
        screenshots(view, "locked", {"accounts", "cloud", "security"});
    };
    testing::web_view::run_page(shell, pool, commands.handler(), view, checks);
}

}  // namespace
}  // namespace brindlecove
