#include "connectors/framework/broker/app_handle.hpp"

#include <utility>

namespace brindlecove::connectors::framework::broker::app_handle {

bool Slot::set(platform::AppHandle handle) {
    if (!handle)
        return false;
    std::lock_guard lock(mutex_);
    if (handle_)
        return false;
    handle_ = std::move(handle);
    return true;
}

platform::AppHandle Slot::get() const {
    std::lock_guard lock(mutex_);
    return handle_;
}

Slot& process_slot() {
    static Slot slot;
    return slot;
}

std::expected<void, std::string> open_authorize_url(std::string_view url, const Slot& slot) {
    const platform::AppHandle app = slot.get();
    if (!app)
        return std::unexpected(std::string(kNotReadyMessage));
    return app->open_url(url);
}

void focus_main_window(const Slot& slot) {
    if (const platform::AppHandle app = slot.get())
        app->focus_main_window();
}

}  // namespace brindlecove::connectors::framework::broker::app_handle
