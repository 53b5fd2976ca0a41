#include "connectors/spotify_artist/close_window.hpp"

#include <X11/Xlib.h>

namespace brindlecove::testing {

namespace {

// A window can be destroyed between the listing and the reading of its name: the request then
// fails with BadWindow, which must not end the test process as Xlib's default handler would.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

// Asks the window titled `title` on the X display to close, as its close button would.
bool close_window_titled(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    auto* const previous = XSetErrorHandler(ignore_error);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool sent = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && !sent; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
                if (title == name) {
                    XEvent event{};
                    event.xclient.type = ClientMessage;
                    event.xclient.window = children[i];
                    event.xclient.message_type = protocols;
                    event.xclient.format = 32;
                    event.xclient.data.l[0] = static_cast<long>(delete_window);
                    event.xclient.data.l[1] = CurrentTime;
                    XSendEvent(display, children[i], False, NoEventMask, &event);
                    sent = true;
                }
                XFree(name);
            }
        }
        if (children != nullptr)
            XFree(children);
    }
    XSync(display, False);
    XCloseDisplay(display);
    XSetErrorHandler(previous);
    return sent;
}

}  // namespace brindlecove::testing
