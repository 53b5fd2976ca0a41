/*
 * Serves the page's requests for launching an address, choosing files and showing a file in the
 * file manager. Launching and revealing are synchronous and return an error text on failure. A
 * file dialog is asynchronous: file_dialog() builds and shows it, then returns, and
 * on_dialog_response() later answers through the stored responder and releases the dialog.
 */
#include "platform/linux/shell_desktop.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include <fmt/format.h>

namespace brindlecove::platform::linux_layer {

namespace {

// What a shown dialog needs until its response. file_dialog() allocates it, and the response
// handler frees it together with the dialog reference it carries.
struct DialogCall {
    GtkFileChooserNative* dialog;
    // Decides the shape of the answer: an array of paths, even for a single file, or one plain
    // string.
    bool multiple;
    brindlecove::commands::Responder respond;
};

// Copies a GLib string and frees the original, so the argument must be owned by the caller. Null
// becomes an empty string.
std::string take_string(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    // Stays null when the dialog is cancelled or closed, or when a single choice yields no file
    // name, so the page can tell this from a path.
    nlohmann::ordered_json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (call->multiple) {
            answer = nlohmann::ordered_json::array();
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* it = files; it != nullptr; it = it->next) {
                answer.push_back(take_string(static_cast<gchar*>(it->data)));
            }
            // Frees the list nodes only; take_string() has already freed each name.
            g_slist_free(files);
        } else if (gchar* file = gtk_file_chooser_get_filename(chooser); file != nullptr) {
            answer = take_string(file);
        }
    }
    call->respond(brindlecove::commands::Answer::success(std::move(answer)));
    g_object_unref(call->dialog);
}

}  // namespace

std::expected<void, std::string> launch_with_default_handler(std::string_view uri) {
    GError* error = nullptr;
    std::string text(uri);
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected(fmt::format("could not open {}: {}", text, message));
    }
    return {};
}

GtkDesktop::GtkDesktop(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

void GtkDesktop::set_launcher(Launcher launcher) {
    launcher_ = std::move(launcher);
}

// An empty launcher passed to set_launcher() would make this call throw std::bad_function_call.
std::expected<void, std::string> GtkDesktop::launch_default(std::string_view uri) {
    return launcher_(uri);
}

void GtkDesktop::file_dialog(page::channel::DialogKind kind,
                             const page::channel::DialogOptions& options,
                             brindlecove::commands::Responder respond) {
    const bool save = kind == page::channel::DialogKind::Save;
    // Save wins over `directory`: a save request with `directory` set still gets a save dialog.
    GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = options.title.value_or(save ? "Save File" : "Open File");
    // The parent is asked for at each call, so the dialog belongs to the window that exists now.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent_ ? parent_() : nullptr, action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, !save && options.multiple);
    for (const page::channel::FileFilter& filter : options.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
            // Extensions are expected without their dot: `png` becomes the pattern `*.png`.
            gtk_file_filter_add_pattern(gtk_filter, fmt::format("*.{}", extension).c_str());
        }
        // The chooser takes ownership of the filter, so there is no release here.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    const std::filesystem::path folder = dialog_folder(options.default_path, documents_folder());
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    // Only a save dialog can propose a name. For `/home/u/notes.txt` with an existing `/home/u`,
    // the dialog opens in that folder and proposes `notes.txt`; if the folder is missing, it opens
    // in the documents folder with the same name. A default path that is itself a folder proposes
    // no name.
    if (options.default_path && save) {
        std::filesystem::path path(*options.default_path);
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) {
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        }
    }
    // Uses the same condition as the chooser's own setting above, so a save request with
    // `multiple` set is answered with one string rather than an array.
    auto* call = new DialogCall{dialog, !save && options.multiple, std::move(respond)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The error_code overloads keep a path that cannot be examined from throwing; it counts as no
// folder and the next choice is tried.
std::filesystem::path dialog_folder(const std::optional<std::string>& default_path,
                                    const std::filesystem::path& documents) {
    if (default_path) {
        std::filesystem::path path(*default_path);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            return path;
        }
        if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec)) {
            return path.parent_path();
        }
    }
    return documents;
}

// GLib owns both strings, so they are copied into the path and not freed. The first is null when
// no documents folder is configured.
std::filesystem::path documents_folder() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return documents != nullptr ? std::filesystem::path(documents)
                                : std::filesystem::path(g_get_home_dir());
}

// Blocks the calling thread until the file manager answers or the call times out. Success means
// that it replied to the request.
std::expected<void, std::string> GtkDesktop::reveal(std::string_view path) {
    std::error_code ec;
    // A file URI needs an absolute path, so a relative one is resolved against the program's
    // working folder.
    std::filesystem::path absolute = std::filesystem::absolute(std::string(path), ec);
    if (ec || !std::filesystem::exists(absolute, ec)) {
        return std::unexpected(fmt::format("no such file: {}", path));
    }
    GFile* file = g_file_new_for_path(absolute.c_str());
    std::string uri = take_string(g_file_get_uri(file));
    g_object_unref(file);

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string message = error != nullptr ? error->message : "no session bus";
        g_clear_error(&error);
        return std::unexpected(fmt::format("could not reach the file manager: {}", message));
    }
    // The `^as` format reads strings up to the closing null, so the array must keep it. The second
    // argument of the call, `s`, is left empty.
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Released before the reply is checked, so both outcomes below are covered.
    g_object_unref(bus);
    if (reply == nullptr) {
        std::string message = error != nullptr ? error->message : "no answer";
        g_clear_error(&error);
        return std::unexpected(fmt::format("could not reach the file manager: {}", message));
    }
    g_variant_unref(reply);
    return {};
}

}  // namespace brindlecove::platform::linux_layer
