#pragma once

// The application handle kept for the sign-in broker, and the two window operations the broker
// needs of it: opening the authorisation page in the system browser and bringing the main
// window forward afterwards.
//
// The handle is the one of the process's services (APP_HANDLE, runtime/services.hpp), published
// before the event loop runs; tests hand the broker one of their own.

#include <expected>
#include <string>
#include <string_view>

#include "platform/app_context.hpp"

namespace brindlecove::connectors::framework::broker::app_handle {

// The failure of opening the page without an application handle.
inline constexpr std::string_view kNotReadyMessage =
    "Brindlecove isn't ready to open the browser yet.";

// Opens `url` in the system's default browser. Answers "Brindlecove isn't ready to open the
// browser yet." without a handle, otherwise the shell's own error text on failure. Does not wait
// for the browser.
std::expected<void, std::string> open_authorize_url(std::string_view url,
                                                    const platform::AppHandle& app);

// Un-minimises and focuses the main window; nothing without a handle or a main window. Failures
// are ignored; does not wait for the window.
void focus_main_window(const platform::AppHandle& app);

}  // namespace brindlecove::connectors::framework::broker::app_handle
