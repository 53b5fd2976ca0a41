/*
 * Keeps GTK's dark-theme property in step with the desktop's colour scheme over the session bus.
 * The follow function subscribes to changes first and then sends an asynchronous read; both
 * answers are unwrapped by scheme_of and end in apply, which writes the property. GTK's own
 * preference is recorded before the first write, so it remains the fallback. Both callbacks hold a
 * raw pointer to the follower, so its destructor has to end them.
 */
#include "platform/linux/color_scheme.hpp"

#include <gtk/gtk.h>

#include <cstring>

#include "runtime/logging/log.hpp"

namespace brindlecove::platform::linux_layer {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::platform::linux::shell";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr guint32 kPrefersDark = 1;
constexpr guint32 kPrefersLight = 2;

// The portal wraps the value in one variant (SettingChanged) or two (Read).
std::optional<guint32> scheme_of(GVariant* value) {
    // Takes its own reference so that each round can release what it holds while the caller's
    // value stays untouched. A Read reply holding 1 inside two variants takes two rounds; a value
    // already unboxed takes none.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<guint32> scheme;
    // A value of another type gives none, which apply treats as no preference.
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        scheme = g_variant_get_uint32(inner);
    g_variant_unref(inner);
    return scheme;
}

bool gtk_prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

}  // namespace

std::unique_ptr<ColorScheme> ColorScheme::follow() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        BCV_LOG_DEBUG(kTarget, "no session bus: the page keeps GTK's colour scheme",
                      {"error", std::string_view(error != nullptr ? error->message : "")});
        g_clear_error(&error);
        return nullptr;
    }
    std::unique_ptr<ColorScheme> follower(new ColorScheme(bus, gtk_prefers_dark()));
    ColorScheme* self = follower.get();
    // Subscribed before the read is sent, so a change made in between is not missed. The namespace
    // filters on the signal's first argument; other keys of that namespace still arrive.
    self->subscription_ = g_dbus_connection_signal_subscribe(
        bus, kPortal, kSettings, "SettingChanged", kPortalPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, on_changed, self, nullptr);
    g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, "Read",
                           g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, self->cancellable_, on_read, self);
    return follower;
}

// Takes over the caller's reference to the bus; the destructor releases it.
ColorScheme::ColorScheme(GDBusConnection* bus, bool gtk_prefers_dark)
    : bus_(bus), cancellable_(g_cancellable_new()), gtk_prefers_dark_(gtk_prefers_dark) {}

ColorScheme::~ColorScheme() {
    // A read still in flight then finishes with the cancelled error, and on_read returns without
    // touching the destroyed follower.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (subscription_ != 0)
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
}

void ColorScheme::apply(std::optional<guint32> scheme) {
    // An empty optional equals neither constant, so none, 0 or 3 all fall back to the recorded GTK
    // preference.
    const bool dark = scheme == kPrefersDark    ? true
                      : scheme == kPrefersLight ? false
                                                : gtk_prefers_dark_;
    // Written only on a difference, since setting a GObject property notifies its listeners even
    // when the value is the same.
    if (dark != gtk_prefers_dark())
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     dark ? TRUE : FALSE, nullptr);
}

void ColorScheme::on_read(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr) {
        // Cancelled: the follower is gone. Otherwise no portal, or no such setting.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            BCV_LOG_DEBUG(kTarget, "no colour scheme from the settings portal",
                          {"error", std::string_view(error->message)});
        g_error_free(error);
        return;
    }
    GVariant* value = g_variant_get_child_value(reply, 0);
    static_cast<ColorScheme*>(self)->apply(scheme_of(value));
    g_variant_unref(value);
    g_variant_unref(reply);
}

void ColorScheme::on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer self) {
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    // The strings are borrowed from the parameters, while the value arrives already taken out of
    // its variant and is owned here, hence the unref below.
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (std::strcmp(space, kNamespace) == 0 && std::strcmp(key, kKey) == 0)
        static_cast<ColorScheme*>(self)->apply(scheme_of(value));
    g_variant_unref(value);
}

}  // namespace brindlecove::platform::linux_layer
