#pragma once

// The script the shell puts into the main page before the page's own scripts run: the bridge
// object `window.__BRINDLECOVE__` (invoke, listen, deliver) over the script message handler,
// the opener's link handling and the dialog service's alert and confirm.

#include <string_view>

namespace brindlecove::platform::linux_layer::bridge {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kHandlerName = "brindlecove";

// The function body that hands one event to the page; it receives the arguments `event` (the
// name) and `payload` (the payload's JSON text) as values, never as script text.
inline constexpr std::string_view kDeliverEvent = "window.__BRINDLECOVE__.deliver(event, payload);";

std::string_view script();

}  // namespace brindlecove::platform::linux_layer::bridge
