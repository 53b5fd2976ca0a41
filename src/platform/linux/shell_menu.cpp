/*
 * Builds one menu bar for the application and the actions its items name. Items refer to actions
 * only by string: "app." names resolve on the application, "win." names on the active window, so
 * both functions must have run for the whole menu to work. Choosing Undo, for example, activates
 * "undo" on the window, and the shared editing handler looks that name up in the table and runs
 * WebKit's command on that window's view.
 */
#include "platform/linux/shell_menu.hpp"

#include <array>

namespace brindlecove::platform::linux_layer::menu {

namespace {

struct Item {
    const char* label;
    const char* action;
};

struct Editing {
    const char* action;
    const char* command;
};

// The page's editing commands, each a window action of the same name.
constexpr std::array<Editing, 6> kEditing{{
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
}};

// Returns a new reference, which append_submenu() takes over and releases.
GMenu* section(std::initializer_list<Item> items) {
    GMenu* menu = g_menu_new();
    for (const Item& item : items) {
        g_menu_append(menu, item.label, item.action);
    }
    return menu;
}

void append_submenu(GMenu* bar, const char* label, std::initializer_list<GMenu*> sections) {
    GMenu* submenu = g_menu_new();
    for (GMenu* part : sections) {
        // The submenu takes its own reference to the section, so dropping ours leaves it the
        // owner.
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(part));
        g_object_unref(part);
    }
    g_menu_append_submenu(bar, label, G_MENU_MODEL(submenu));
    g_object_unref(submenu);
}

void on_quit(GSimpleAction*, GVariant*, gpointer application) {
    g_application_quit(G_APPLICATION(application));
}

// Serves every row of kEditing, telling them apart by the name of the activated action; a name
// without a row does nothing.
void on_editing(GSimpleAction* action, GVariant*, gpointer view) {
    const char* name = g_action_get_name(G_ACTION(action));
    for (const Editing& editing : kEditing) {
        if (g_strcmp0(editing.action, name) == 0) {
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), editing.command);
        }
    }
}

// Looked up at each activation; the cast needs the view to be inside a window by then.
GtkWindow* window_of(gpointer view) {
    return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

// A window not yet realized has no GdkWindow and counts as not having the state, so the
// full-screen toggle then asks for full screen.
bool has_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return surface != nullptr && (gdk_window_get_state(surface) & state) != 0;
}

void on_close(GSimpleAction*, GVariant*, gpointer view) {
    // Takes the same path as the title bar's close button, so delete-event handlers still run.
    gtk_window_close(window_of(view));
}

void on_fullscreen(GSimpleAction*, GVariant*, gpointer view) {
    GtkWindow* window = window_of(view);
    if (has_state(window, GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(window);
    } else {
        gtk_window_fullscreen(window);
    }
}

void on_minimize(GSimpleAction*, GVariant*, gpointer view) {
    gtk_window_iconify(window_of(view));
}

void on_maximize(GSimpleAction*, GVariant*, gpointer view) {
    GtkWindow* window = window_of(view);
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
}

// The map keeps its own reference to the action. The signal connection takes none on `data`, which
// must stay valid for as long as the action can be activated.
void add_action(GActionMap* map, const char* name, GCallback callback, gpointer data) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect(action, "activate", callback, data);
    g_action_map_add_action(map, G_ACTION(action));
    g_object_unref(action);
}

}  // namespace

void install_default(GtkApplication* application) {
    add_action(G_ACTION_MAP(application), "quit", G_CALLBACK(on_quit), application);

    GMenu* bar = g_menu_new();
    append_submenu(bar, "_File",
                   {section({{"Close Window", "win.close"}}), section({{"Quit", "app.quit"}})});
    append_submenu(bar, "_Edit",
                   {section({{"Undo", "win.undo"}, {"Redo", "win.redo"}}),
                    section({{"Cut", "win.cut"}, {"Copy", "win.copy"}, {"Paste", "win.paste"}}),
                    section({{"Select All", "win.select-all"}})});
    append_submenu(bar, "_View", {section({{"Toggle Full Screen", "win.fullscreen"}})});
    append_submenu(bar, "_Window",
                   {section({{"Minimize", "win.minimize"}, {"Maximize", "win.maximize"}})});
    gtk_application_set_menubar(application, G_MENU_MODEL(bar));
    g_object_unref(bar);

    // Each list of accelerators ends with a null pointer, which GTK reads up to. <Primary> is the
    // Control key here.
    const gchar* quit[] = {"<Primary>q", nullptr};
    const gchar* close[] = {"<Primary>w", nullptr};
    const gchar* fullscreen[] = {"F11", nullptr};
    gtk_application_set_accels_for_action(application, "app.quit", quit);
    gtk_application_set_accels_for_action(application, "win.close", close);
    gtk_application_set_accels_for_action(application, "win.fullscreen", fullscreen);
}

void add_window_actions(GtkApplicationWindow* window, WebKitWebView* view) {
    GActionMap* map = G_ACTION_MAP(window);
    for (const Editing& editing : kEditing) {
        // The action name doubles as the lookup key in on_editing(), so it must come from the
        // table unchanged.
        add_action(map, editing.action, G_CALLBACK(on_editing), view);
    }
    add_action(map, "close", G_CALLBACK(on_close), view);
    add_action(map, "fullscreen", G_CALLBACK(on_fullscreen), view);
    add_action(map, "minimize", G_CALLBACK(on_minimize), view);
    add_action(map, "maximize", G_CALLBACK(on_maximize), view);
}

}  // namespace brindlecove::platform::linux_layer::menu
