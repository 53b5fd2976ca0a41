#pragma once

// The reader windows on GTK 3 and WebKitGTK 4.1. Windows are plain top-level windows (hidden
// ones off-screen, so that their pages run as if shown) with a web view of their own content
// manager, kept in the shell's window list under their label. They have none of the page's
// bridge, command channel or navigation policy: top-level navigations go only to https
// addresses, new windows and downloads are refused.
//
// Every cookie store a caller opens is an ephemeral web context of its own (its own website
// data manager and web processes), so its cookies live in memory only and no other store's
// windows see them; ending it closes its windows, clears it and lets the context and its
// processes go. The no-cookies store is one more ephemeral context, shared by the windows that
// ask for it, that refuses cookies; setting one there is refused as well.
// GTK is started on the main loop's thread when the first window or store is needed, when it
// is not running yet (the command driver); without a display every call fails.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/shell_state.hpp"
#include "platform/web_windows.hpp"

namespace brindlecove::platform::linux_layer {

class GtkWebWindows final : public WebWindows {
  public:
    struct Options {
        // Every connection of the web views goes through this proxy ("http://127.0.0.1:port").
        std::optional<std::string> proxy;
        // A server certificate that the system does not trust passes when it chains to this CA
        // and names the host.
        std::optional<std::filesystem::path> trusted_ca;
        // How long a caller waits for the main loop's answer.
        std::chrono::milliseconds wait_limit{std::chrono::seconds(15)};
    };

    GtkWebWindows(std::shared_ptr<ShellState> state, Options options);
    ~GtkWebWindows() override;

    std::expected<std::string, std::string> open(WebWindowOptions options,
                                                 WebWindowHooks hooks) override;
    WebResult navigate(std::string_view label, std::string_view url) override;
    WebResult close(std::string_view label) override;
    std::expected<CookieStoreHandle, std::string> open_cookie_store() override;
    std::expected<std::vector<Cookie>, std::string> cookies_for(CookieStoreId store,
                                                                std::string_view url) override;
    std::expected<std::vector<Cookie>, std::string> all_cookies(CookieStoreId store) override;
    WebResult set_cookie(CookieStoreId store, const Cookie& cookie) override;
    WebResult delete_cookie(CookieStoreId store, const Cookie& cookie) override;
    WebResult settle(CookieStoreId store) override;

    struct Host;

  private:
    std::shared_ptr<Host> host_;
    std::chrono::milliseconds wait_limit_;
};

}  // namespace brindlecove::platform::linux_layer
