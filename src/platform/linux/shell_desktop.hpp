#pragma once

// The desktop services of the page's plug-ins on GTK: the default handler of an address,
// native file dialogs and the file manager.

#include <gtk/gtk.h>

#include <functional>

#include "platform/page_channel.hpp"

namespace brindlecove::platform::linux_layer {

class GtkDesktop final : public page_channel::Desktop {
  public:
    // `parent` answers the window dialogs belong to (null when there is none).
    explicit GtkDesktop(std::function<GtkWindow*()> parent);

    std::expected<void, std::string> launch_default(std::string_view uri) override;
    void file_dialog(page_channel::DialogKind kind, const page_channel::DialogOptions& options,
                     lib::Responder respond) override;
    std::expected<void, std::string> reveal(std::string_view path) override;

  private:
    std::function<GtkWindow*()> parent_;
};

}  // namespace brindlecove::platform::linux_layer
