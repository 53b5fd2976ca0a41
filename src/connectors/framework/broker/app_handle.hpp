#pragma once

// The application handle kept for the sign-in broker, and the two window operations the broker
// needs of it: opening the authorisation page in the system browser and bringing the main
// window forward afterwards.
//
// Start-up stores the handle once in the process's slot (APP_HANDLE) before the event loop
// runs; the first handle stored stays. Tests make a Slot of their own and hand it to the broker.

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/app_context.hpp"

namespace brindlecove::connectors::framework::broker::app_handle {

// The failure of opening the page before start-up stored the handle.
inline constexpr std::string_view kNotReadyMessage =
    "Brindlecove isn't ready to open the browser yet.";

// A set-once cell holding an application handle. Safe from any thread.
class Slot {
  public:
    // Stores `handle` when the slot is empty (a null handle is not stored); a slot that already
    // holds a handle keeps it and `handle` is dropped. Answers whether it was stored.
    bool set(platform::AppHandle handle);

    // The stored handle, or null while empty.
    platform::AppHandle get() const;

  private:
    mutable std::mutex mutex_;
    platform::AppHandle handle_;
};

// The process's slot (APP_HANDLE), empty until start-up fills it.
Slot& process_slot();

// Opens `url` in the system's default browser. Answers "Brindlecove isn't ready to open the
// browser yet." while the slot is empty, otherwise the shell's own error text on failure. Does
// not wait for the browser.
std::expected<void, std::string> open_authorize_url(std::string_view url,
                                                    const Slot& slot = process_slot());

// Un-minimises and focuses the main window; nothing when the slot is empty or there is no main
// window. Failures are ignored; does not wait for the window.
void focus_main_window(const Slot& slot = process_slot());

}  // namespace brindlecove::connectors::framework::broker::app_handle
