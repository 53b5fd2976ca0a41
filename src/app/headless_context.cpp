/*
 * Stands in for a windowed application by answering folder questions from fixed options and
 * recording what it is asked to do. Events, opened addresses and the count of focus requests share
 * one mutex, while the options are const and are read without it.
 */
#include "app/headless_context.hpp"

namespace brindlecove::app {

HeadlessContext::HeadlessContext(Options options) : options_(std::move(options)) {}

PathResult HeadlessContext::app_data_dir() const {
    return options_.data_dir;
}
PathResult HeadlessContext::app_config_dir() const {
    return options_.config_dir;
}
PathResult HeadlessContext::resource_dir() const {
    return options_.resource_dir;
}
bool HeadlessContext::development_run() const {
    return options_.development_run;
}

std::expected<void, std::string> HeadlessContext::emit(std::string_view event,
                                                       const nlohmann::ordered_json& payload) {
    Event recorded{std::string(event), payload};
    {
        std::lock_guard lock(mutex_);
        // Recorded before the callback runs, and the lock is released in between: a callback may
        // call events() or emit() itself, which would deadlock on this non-recursive mutex if it
        // were still held.
        events_.push_back(recorded);
    }
    if (options_.on_event)
        options_.on_event(recorded);
    return {};
}

std::expected<void, std::string> HeadlessContext::open_url(std::string_view url) {
    std::string recorded(url);
    {
        std::lock_guard lock(mutex_);
        opened_urls_.push_back(recorded);
    }
    if (options_.on_open_url)
        options_.on_open_url(recorded);
    return {};
}

void HeadlessContext::focus_main_window() {
    std::lock_guard lock(mutex_);
    ++focus_requests_;
}

// Returns a copy taken under the lock, so later events do not change the caller's list.
std::vector<HeadlessContext::Event> HeadlessContext::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> HeadlessContext::opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
}

int HeadlessContext::focus_requests() const {
    std::lock_guard lock(mutex_);
    return focus_requests_;
}

std::shared_ptr<platform::WebWindows> HeadlessContext::web_windows() {
    return options_.web_windows;
}

}  // namespace brindlecove::app
