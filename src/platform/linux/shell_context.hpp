#pragma once

// The application context of the GTK shell: the XDG folders, events to the page of `main`,
// the default browser, bringing `main` forward and the reader windows. Callable from any thread;
// window work is posted to the main loop.

#include <memory>

#include "platform/app_context.hpp"
#include "platform/linux/shell_state.hpp"

namespace brindlecove::platform::linux_layer {

class GtkAppContext final : public AppContext {
  public:
    explicit GtkAppContext(std::shared_ptr<ShellState> state);

    PathResult app_data_dir() const override;
    PathResult app_config_dir() const override;
    PathResult resource_dir() const override;
    bool development_run() const override;
    std::expected<void, std::string> emit(std::string_view event,
                                          const nlohmann::ordered_json& payload) override;
    std::expected<void, std::string> open_url(std::string_view url) override;
    void focus_main_window() override;
    std::shared_ptr<WebWindows> web_windows() override;

  private:
    std::shared_ptr<ShellState> state_;
    std::shared_ptr<WebWindows> web_windows_;
};

// Hands one event to the page shown in `view` (main thread): the name and the payload's JSON
// text are passed to the page's delivery function as arguments.
void deliver_event(WebKitWebView* view, const std::string& event, const std::string& payload);

}  // namespace brindlecove::platform::linux_layer
