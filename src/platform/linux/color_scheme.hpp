#pragma once

// The page's light or dark look follows the desktop: the settings portal's
// `org.freedesktop.appearance` `color-scheme` (1 prefers dark, 2 prefers light), else GTK's own
// setting as the user's GTK configuration left it. WebKit derives the page's
// `prefers-color-scheme` from GTK's `gtk-application-prefer-dark-theme`, which this keeps in
// step with the portal, and follows it when it changes.

#include <gio/gio.h>

#include <memory>
#include <optional>

namespace brindlecove::platform::linux_layer {

class ColorScheme {
  public:
    // Main thread, once GTK is initialised: asks the portal on the session bus (without
    // waiting for it) and watches it for changes. Without a bus or a portal, GTK's setting
    // stays as it is.
    static std::unique_ptr<ColorScheme> follow();
    ~ColorScheme();
    ColorScheme(const ColorScheme&) = delete;
    ColorScheme& operator=(const ColorScheme&) = delete;

  private:
    ColorScheme(GDBusConnection* bus, bool gtk_prefers_dark);
    // The portal's value, or none when it has none.
    void apply(std::optional<guint32> scheme);

    static void on_read(GObject* bus, GAsyncResult* result, gpointer self);
    static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer self);

    GDBusConnection* bus_;
    GCancellable* cancellable_;
    guint subscription_ = 0;
    bool gtk_prefers_dark_;
};

}  // namespace brindlecove::platform::linux_layer
