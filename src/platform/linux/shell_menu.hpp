#pragma once

// The shell's default application menu: File (close the window, quit), Edit (the page's
// editing commands), View (full screen) and Window (minimise, maximise). The application
// sets no menu of its own; this is the one every window shows.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace brindlecove::platform::linux_layer::menu {

// Installs the menu bar and the application's own action (app.quit) on `application`.
// Called once the application has started up.
void install_default(GtkApplication* application);

// Adds the window actions the menu calls ("win.…") to `window`, whose content is `view`.
void add_window_actions(GtkApplicationWindow* window, WebKitWebView* view);

}  // namespace brindlecove::platform::linux_layer::menu
