#pragma once

// The page's command channel, apart from the web view that carries it: reading a message,
// routing it (service operations "plugin:…" under the permission lists, every other name to
// the command handler), the service operations themselves, and the answer the page receives.
// The shell owns one Channel and feeds it every message of the window `main`.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/invocation.hpp"
#include "page/app_config.hpp"
#include "page/permissions.hpp"
#include "runtime/updater.hpp"

namespace brindlecove::page::channel {

// One message of the page: {"cmd": name, "args": object}.
struct Message {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};

// Reads the page's message text (strict JSON, nesting limited); an error text otherwise.
std::expected<Message, std::string> parse_message(std::string_view text);

// The answer as the page's bridge reads it: {"ok": true|false, "value": …}. Text that is not
// valid UTF-8 is replaced, never refused.
std::string encode_answer(const brindlecove::commands::Answer& answer);

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
    bool multiple = false;   // open only
    bool directory = false;  // open only
};

// Reads the "options" object of the dialog operations; an error text for a wrong type.
std::expected<DialogOptions, std::string> parse_dialog_options(const nlohmann::json& args);

enum class DialogKind { Open, Save };

// What the service operations need of the desktop. Called on the thread that delivers page
// messages (the main thread).
class Desktop {
  public:
    virtual ~Desktop() = default;
    // Opens `uri` with the system's default handler for it.
    virtual std::expected<void, std::string> launch_default(std::string_view uri) = 0;
    // Shows a file dialog and answers through `respond`: the chosen path (a list when
    // `multiple`), or null when the user cancels.
    virtual void file_dialog(DialogKind kind, const DialogOptions& options,
                             brindlecove::commands::Responder respond) = 0;
    // Shows `path` in the file manager.
    virtual std::expected<void, std::string> reveal(std::string_view path) = 0;
};

// The events the page listens to. Safe from any thread.
class Listeners {
  public:
    // Registers a listener of `event`; answers its id (never 0).
    std::uint64_t add(const std::string& event);
    void remove(const std::string& event, std::uint64_t id);
    bool any(std::string_view event) const;

  private:
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
};

// Delivers an event to the page (the shell posts it to the window `main`).
using EventSink = std::function<void(std::string event, nlohmann::ordered_json payload)>;

class Channel {
  public:
    struct Setup {
        const page::permissions::Lists* lists = nullptr;
        const page::app_config::Config* config = nullptr;
        brindlecove::commands::CommandHandler commands;
        Desktop* desktop = nullptr;
        Listeners* listeners = nullptr;
        EventSink events;  // for events the page itself emits
        // The self-update service (null: the update operations are unavailable) and where its
        // network work runs, off the thread that delivers page messages.
        const runtime::updater::Updater* updater = nullptr;
        std::function<void(std::function<void()>)> spawn_blocking;
    };

    explicit Channel(Setup setup);

    // One call from the page shown in `window`; `local_page` tells whether that page came from
    // the embedded assets. Exactly one answer reaches `respond` (now or later).
    void receive(std::string_view window, bool local_page, Message message,
                 brindlecove::commands::Responder respond) const;

  private:
    void service_call(const Message& message, brindlecove::commands::Responder respond) const;
    void update_call(const std::string& operation, brindlecove::commands::Responder respond) const;

    Setup setup_;
    // The release the last check found, for the download and install operations.
    struct UpdateState {
        std::mutex mutex;
        std::optional<runtime::updater::Release> release;
    };
    std::shared_ptr<UpdateState> update_ = std::make_shared<UpdateState>();
};

// The opener's check and launch: the address must match the opener's scope.
std::expected<void, std::string> open_url(const page::permissions::Scope& scope,
                                          std::string_view url, Desktop& desktop);

}  // namespace brindlecove::page::channel
