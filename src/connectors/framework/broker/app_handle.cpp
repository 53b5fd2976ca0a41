/*
 * Forwards two window operations to the application handle after testing it: without one, opening
 * a page answers an error, while focusing the window quietly does nothing.
 */
#include "connectors/framework/broker/app_handle.hpp"

namespace brindlecove::connectors::framework::broker::app_handle {

std::expected<void, std::string> open_authorize_url(std::string_view url,
                                                    const platform::AppHandle& app) {
    if (!app)
        return std::unexpected(std::string(kNotReadyMessage));
    return app->open_url(url);
}

void focus_main_window(const platform::AppHandle& app) {
    if (app)
        app->focus_main_window();
}

}  // namespace brindlecove::connectors::framework::broker::app_handle
