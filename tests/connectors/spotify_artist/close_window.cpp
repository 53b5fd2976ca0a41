#include "connectors/spotify_artist/close_window.hpp"

#include <X11/Xlib.h>

#include <functional>

namespace brindlecove::testing {

namespace {

// A window can be destroyed between the listing and the reading of its name: the request then
// fails with BadWindow, which must not end the test process as Xlib's default handler would.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

// Calls `visit` with each top-level window titled `title` until it answers false.
void each_window_titled(Display* display, const std::string& title,
                        const std::function<bool(Window)>& visit) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return;
    bool going = true;
    for (unsigned int i = 0; i < count && going; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (title == name)
                going = visit(children[i]);
            XFree(name);
        }
    }
    if (children != nullptr)
        XFree(children);
}

// Runs `work` on a connection of its own to the display; false without a display.
bool with_display(const std::function<void(Display*)>& work) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    auto* const previous = XSetErrorHandler(ignore_error);
    work(display);
    XSync(display, False);
    XCloseDisplay(display);
    XSetErrorHandler(previous);
    return true;
}

}  // namespace

// Asks the window titled `title` on the X display to close, as its close button would.
bool close_window_titled(const std::string& title) {
    bool sent = false;
    with_display([&](Display* display) {
        const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
        each_window_titled(display, title, [&](Window window) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window, False, NoEventMask, &event);
            sent = true;
            return false;
        });
    });
    return sent;
}

int count_windows_titled(const std::string& title) {
    int count = 0;
    with_display([&](Display* display) {
        each_window_titled(display, title, [&](Window) {
            ++count;
            return true;
        });
    });
    return count;
}

}  // namespace brindlecove::testing
