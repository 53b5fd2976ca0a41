#pragma once

// The application context: the core's handle on the running application. Command handlers
// receive it (parameter key `app`), start-up hands copies of it to the services that outlive
// a command (broker, cloud token refresh, wake observer). The GTK shell implements it for the
// real window; HeadlessContext (platform/headless_context.hpp) serves tests and the driver.
//
// Every member may be called from any thread: the shell marshals window work to its main
// loop itself.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/web_windows.hpp"
#include "support/owned_entry.hpp"

namespace brindlecove::platform {

// Why a folder could not be used: its text, and for a folder that is there and that the trust
// rule refused, that refusal (what start-up names with its fix, what the settings report shows).
// A folder that could not be resolved at all (no home folder known) has its text alone.
struct PathError {
    PathError(std::string text) : text(std::move(text)) {}
    PathError(const char* text) : text(text) {}
    PathError(std::string text, support::owned_entry::Refusal refusal)
        : text(std::move(text)), refusal(std::move(refusal)) {}

    std::string text;
    std::optional<support::owned_entry::Refusal> refusal;
};

// A resolved folder, or why it could not be used.
using PathResult = std::expected<std::filesystem::path, PathError>;

class AppContext {
  public:
    virtual ~AppContext() = default;

    // The application data directory ($XDG_DATA_HOME/com.brindlecove.desktop or its $HOME
    // fallback). Not created by resolving it.
    virtual PathResult app_data_dir() const = 0;
    // The application configuration directory ($XDG_CONFIG_HOME/com.brindlecove.desktop …).
    virtual PathResult app_config_dir() const = 0;
    // The shell's resource directory (beside the installed program, or the source tree's
    // resources/ in a build-tree run).
    virtual PathResult resource_dir() const = 0;
    // Whether this is a program run from its build tree (a development run), which reads its
    // resources and settings from the source tree; false for an installed program.
    virtual bool development_run() const { return false; }

    // Sends an event to the page of the main window. `payload` is the event's JSON payload
    // (null for an event without one), written with its members in their order. Answers an error
    // text when the event could not be delivered; callers that do not care ignore it.
    virtual std::expected<void, std::string> emit(std::string_view event,
                                                  const nlohmann::ordered_json& payload) = 0;

    // Opens an address in the system's default browser. Answers the shell's error text on
    // failure.
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

    // Un-minimises the main window and gives it the keyboard focus; nothing when there is no
    // main window. Failures are ignored.
    virtual void focus_main_window() = 0;

    // The host of further web-view windows and their cookie stores; null where there is none
    // (no display, or a context without windows).
    virtual std::shared_ptr<WebWindows> web_windows() { return nullptr; }
};

// Shared ownership: the context lives as long as the last service holding a copy.
using AppHandle = std::shared_ptr<AppContext>;

}  // namespace brindlecove::platform
