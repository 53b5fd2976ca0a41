#pragma once

// What the GTK shell and its application context share: the windows (touched on the main
// thread only), the page's event listeners and the desktop services.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "page/channel.hpp"
#include "platform/linux/shell_desktop.hpp"

namespace brindlecove::platform::linux_layer {

struct ShellWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
};

struct ShellState {
    // Label → window; main thread only. An entry goes when its window is destroyed.
    std::map<std::string, ShellWindow, std::less<>> windows;
    page::channel::Listeners listeners;
    GtkDesktop desktop{[this]() -> GtkWindow* {
        auto it = windows.find("main");
        return it == windows.end() ? nullptr : it->second.window;
    }};

    const ShellWindow* window(std::string_view label) const {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : &it->second;
    }
};

}  // namespace brindlecove::platform::linux_layer
