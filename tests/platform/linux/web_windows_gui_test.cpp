// The reader windows on the X display: labels stay unique, only https addresses load, a call
// from the main thread answers an error instead of waiting for itself, and the queue keeps a
// close behind the cookie changes before it.

#include "platform/linux/web_windows_gtk.hpp"

#include <glib.h>

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace brindlecove::platform::linux_layer {
namespace {

// Runs `work` on a worker while this thread serves the main loop, until the work is done.
void on_worker(const std::function<void()>& work) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread worker([&] {
        work();
        g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
}

class WebWindowsGui : public ::testing::Test {
  protected:
    void SetUp() override {
        if (g_getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display";
    }
    std::shared_ptr<ShellState> state_ = std::make_shared<ShellState>();
    GtkWebWindows windows_{state_, {.wait_limit = std::chrono::seconds(20)}};
};

TEST_F(WebWindowsGui, LabelsStayUniqueAndOnlyHttpsLoads) {
    on_worker([&] {
        const WebWindowOptions hidden{
            .label = "bcv-test", .visible = false, .url = "https://127.0.0.1:9/"};
        auto first = windows_.open(hidden, {});
        auto second = windows_.open(hidden, {});
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(*first, "bcv-test");
        EXPECT_EQ(*second, "bcv-test-2");

        for (const char* url : {"http://example.com/", "file:///etc/passwd", "data:text/html,x",
                                "bcv://localhost/index.html"}) {
            EXPECT_FALSE(windows_.open({.label = "bcv-bad", .url = url}, {})) << url;
            EXPECT_FALSE(windows_.navigate(*first, url)) << url;
        }
        EXPECT_TRUE(windows_.navigate(*first, "https://127.0.0.1:9/next"));
        EXPECT_FALSE(windows_.navigate("bcv-none", "https://127.0.0.1:9/"));

        // A close waits for the cookie changes before it; a cookie set is there afterwards.
        auto store = windows_.open_cookie_store();
        ASSERT_TRUE(store) << store.error();
        const Cookie cookie{.name = "k", .value = "v", .path = "/", .domain = "example.com"};
        EXPECT_TRUE(windows_.set_cookie(store->id(), cookie));
        EXPECT_TRUE(windows_.close(*first));
        EXPECT_TRUE(windows_.close(*second));
        EXPECT_TRUE(windows_.settle(store->id()));
        auto all = windows_.all_cookies(store->id());
        ASSERT_TRUE(all) << all.error();
        ASSERT_EQ(all->size(), 1u);
        EXPECT_EQ((*all)[0].name, "k");
        EXPECT_EQ((*all)[0].domain, "example.com");

        EXPECT_TRUE(windows_.delete_cookie(store->id(), (*all)[0]));
        auto none = windows_.all_cookies(store->id());
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
        // The cookie-free store takes nothing.
        EXPECT_FALSE(windows_.set_cookie(kNoCookies, cookie));
        auto refused = windows_.all_cookies(kNoCookies);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->empty());
    });
    EXPECT_EQ(state_->window("bcv-test"), nullptr);
    EXPECT_EQ(state_->window("bcv-test-2"), nullptr);
}

// Each opened store is apart from every other, its windows see it alone, and once its handle
// ends it answers no more and its windows are gone.
TEST_F(WebWindowsGui, EachStoreIsApartAndEndsWithItsHandle) {
    on_worker([&] {
        auto a = windows_.open_cookie_store();
        auto b = windows_.open_cookie_store();
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->id(), b->id());
        const Cookie cookie{.name = "k", .value = "a", .path = "/", .domain = "example.com"};
        EXPECT_TRUE(windows_.set_cookie(a->id(), cookie));
        auto in_b = windows_.all_cookies(b->id());
        ASSERT_TRUE(in_b) << in_b.error();
        EXPECT_TRUE(in_b->empty());
        auto in_a = windows_.cookies_for(a->id(), "https://example.com/");
        ASSERT_TRUE(in_a) << in_a.error();
        ASSERT_EQ(in_a->size(), 1u);

        auto left = windows_.open({.label = "bcv-left",
                                   .visible = false,
                                   .url = "https://127.0.0.1:9/",
                                   .cookies = a->id()},
                                  {});
        ASSERT_TRUE(left) << left.error();
        const CookieStoreId ended = a->id();
        a->reset();
        EXPECT_FALSE(windows_.all_cookies(ended)) << "an ended store still answers";
        EXPECT_FALSE(windows_.set_cookie(ended, cookie));
        EXPECT_FALSE(windows_.open({.label = "bcv-late", .cookies = ended}, {}));
        EXPECT_FALSE(windows_.open({.label = "bcv-never", .cookies = 999}, {}));
        EXPECT_TRUE(windows_.settle(b->id()));
    });
    EXPECT_EQ(state_->window("bcv-left"), nullptr) << "a window outlived its store";
}

TEST_F(WebWindowsGui, TheMainThreadGetsAnErrorRatherThanADeadlock) {
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    auto opened = windows_.open({.label = "bcv-main", .url = "https://127.0.0.1:9/"}, {});
    auto store = windows_.open_cookie_store();
    auto cookies = windows_.all_cookies(kNoCookies);
    g_main_context_release(context);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(store);
    EXPECT_FALSE(cookies);
}

}  // namespace
}  // namespace brindlecove::platform::linux_layer
