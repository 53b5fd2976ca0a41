#pragma once

// An application context without a window, for tests and the command driver. The folders are
// given (or given as unresolvable); events and opened addresses are kept in order and, when a
// callback is set, passed to it as well. Safe to use from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app_context.hpp"

namespace brindlecove::app {

using platform::PathResult;

class HeadlessContext final : public platform::AppContext {
  public:
    struct Event {
        std::string name;
        nlohmann::ordered_json payload;
    };

    struct Options {
        PathResult data_dir = std::unexpected(std::string("no application data directory"));
        PathResult config_dir =
            std::unexpected(std::string("no application configuration directory"));
        PathResult resource_dir = std::unexpected(std::string("no resource directory"));
        // Whether the context stands for a program run from its build tree.
        bool development_run = false;
        std::function<void(const Event&)> on_event;
        std::function<void(const std::string& url)> on_open_url;
        // The reader windows' host; none: the context has no windows.
        std::shared_ptr<platform::WebWindows> web_windows;
    };

    explicit HeadlessContext(Options options);

    PathResult app_data_dir() const override;
    PathResult app_config_dir() const override;
    PathResult resource_dir() const override;
    bool development_run() const override;
    std::expected<void, std::string> emit(std::string_view event,
                                          const nlohmann::ordered_json& payload) override;
    std::expected<void, std::string> open_url(std::string_view url) override;
    void focus_main_window() override;
    std::shared_ptr<platform::WebWindows> web_windows() override;

    std::vector<Event> events() const;
    std::vector<std::string> opened_urls() const;
    int focus_requests() const;

  private:
    const Options options_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> opened_urls_;
    int focus_requests_ = 0;
};

}  // namespace brindlecove::app
