/*
 * Runs one hidden web view window until it yields an outcome. The window's hooks turn title
 * changes and matching navigations into Signals in a shared inbox, and read_page pops them until
 * one settles the result, the inbox closes or the wait ends. The hooks only send; every decision
 * is made in the waiting loop.
 */
#include "connectors/spotify_artist/page_window.hpp"

#include <algorithm>
#include <memory>

#include "connectors/spotify_artist/artist_session.hpp"
#include "connectors/spotify_artist/inbox.hpp"
#include "connectors/spotify_artist/page_text.hpp"
#include "runtime/services.hpp"
#include "support/url.hpp"

namespace brindlecove::connectors::spotify_artist::page_window {

namespace {

struct Signal {
    bool redirect = false;
    std::string title;
};

// An address that does not parse or has no host never matches, and neither does a subdomain of
// `host`.
bool has_host(const std::string& address, const std::string& host) {
    auto parsed = support::url::parse(address);
    return parsed && parsed->host && *parsed->host == host;
}

}  // namespace

std::int64_t unix_millis_or_zero() {
    return std::max<std::int64_t>(0, runtime::services()->clock->unix_millis());
}

std::expected<Outcome, std::string> read_page(platform::WebWindows& windows, const PageRead& read) {
    auto signals = std::make_shared<inbox::Inbox<Signal>>();
    std::expected<std::string, std::string> label;
    {
        // The inner scope ends this function's own sender once the hooks have their copies, so
        // none is left here during the wait.
        const inbox::Sender<Signal> sender(signals);
        platform::WebWindowHooks hooks;
        hooks.title_changed = [sender](const std::string& title) { sender.send({false, title}); };
        if (read.redirect_host) {
            hooks.navigated = [sender, host = *read.redirect_host](const std::string& target) {
                if (has_host(target, host))
                    sender.send({true, {}});
            };
        }
        platform::WebWindowOptions options{.label = read.label,
                                           .visible = false,
                                           .url = read.url,
                                           .script = read.script,
                                           .cookies = read.store};
        label = windows.open(std::move(options), std::move(hooks));
    }
    if (!label)
        return std::unexpected(label.error());
    // Created only after a successful open and before the first wait, so every return below runs
    // its destructor.
    const artist_session::WebviewGuard guard(windows, std::move(*label));

    using Wait = inbox::Inbox<Signal>::Wait;
    // Fixed once, outside the loop, so a page that keeps changing its title cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + read.wait;
    for (;;) {
        auto popped = signals->pop_until(deadline);
        if (popped.wait == Wait::Closed)
            return Outcome{End::Closed, {}};
        if (popped.wait == Wait::TimedOut)
            return Outcome{End::TimedOut, {}};
        // The item is read only after Closed and TimedOut are ruled out.
        if (popped.item->redirect)
            return Outcome{End::Redirected, {}};
        // A title that is no report, such as the page's own, gives nothing here and the loop waits
        // for the next signal.
        if (auto report = page_text::read_title(popped.item->title, read.prefix)) {
            if (!report->found)
                return Outcome{End::NotFound, {}};
            return Outcome{End::Found, std::move(report->text)};
        }
    }
}

}  // namespace brindlecove::connectors::spotify_artist::page_window
