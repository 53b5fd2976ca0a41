#pragma once

// The desktop services of the page's plug-ins on GTK: the default handler of an address,
// native file dialogs and the file manager.

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "page/channel.hpp"

namespace brindlecove::platform::linux_layer {

// Opens an address with the system's default handler for it.
using Launcher = std::function<std::expected<void, std::string>(std::string_view uri)>;

// The system's launcher: g_app_info_launch_default_for_uri.
std::expected<void, std::string> launch_with_default_handler(std::string_view uri);

// The folder a file dialog opens in: the default path when it is a folder, else its folder when
// it names an existing one; otherwise `documents` (a bare file name, say, which would else open
// in the program's working folder).
std::filesystem::path dialog_folder(const std::optional<std::string>& default_path,
                                    const std::filesystem::path& documents);

// The user's documents folder (XDG_DOCUMENTS_DIR), else the home folder.
std::filesystem::path documents_folder();

class GtkDesktop final : public page::channel::Desktop {
  public:
    // `parent` answers the window dialogs belong to (null when there is none).
    explicit GtkDesktop(std::function<GtkWindow*()> parent);

    // Replaces the system's launcher (tests record the addresses instead). Main thread, before
    // the first window exists.
    void set_launcher(Launcher launcher);

    std::expected<void, std::string> launch_default(std::string_view uri) override;
    void file_dialog(page::channel::DialogKind kind, const page::channel::DialogOptions& options,
                     brindlecove::commands::Responder respond) override;
    std::expected<void, std::string> reveal(std::string_view path) override;

  private:
    std::function<GtkWindow*()> parent_;
    Launcher launcher_ = launch_with_default_handler;
};

}  // namespace brindlecove::platform::linux_layer
