#pragma once

// What every web view of the shell is set up with, whatever it shows: the script switch, no
// windows opened by script, no hardware acceleration and no script dialogs.

#include <webkit2/webkit2.h>

namespace brindlecove::platform::linux_layer {

// Main thread.
void configure_web_view(WebKitWebView* view, bool javascript);

}  // namespace brindlecove::platform::linux_layer
