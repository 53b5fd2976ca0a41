// The local sign-in servers against other users of this computer: every local user can reach
// a loopback port and read the browser's command line. Another user's request is played by curl
// run under setpriv as `nobody` (the tests must run as root for that, and skip otherwise).

#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectors/framework/loopback.hpp"
#include "connectors/x/oauth.hpp"
#include "runtime/localhost_tls.hpp"
#include "testing/log_capture.hpp"
#include "testing/one_time_browser.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"

namespace brindlecove::connectors::framework::loopback {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const Words& kWords = x::oauth::kLoopbackWords;
constexpr std::string_view kState = "0123456789abcdefghijklmnopqrstuv";
using testing::kOtherUid;
constexpr std::string_view kAuthorizeUrl =
    "https://x.com/i/oauth2/authorize?client_id=c&state=0123456789abcdefghijklmnopqrstuv&"
    "code_challenge=challenge-1&code_challenge_method=S256";

// The status of a GET of `url` by curl as another user (certificates not checked); "000" when
// curl gave no answer.
std::string fetch_as_other_user(const std::string& url) {
    return testing::run_as_other_user(
        fmt::format("curl -sS -k --noproxy '*' -m 10 -o /dev/null -w '%{{http_code}}' '{}'", url));
}

// The status of the user's own GET of `url` (certificates not checked), and its body.
struct Own {
    std::string status;
    std::string body;
};
Own fetch(const std::string& url) {
    const std::string command =
        fmt::format("curl -s -k --noproxy '*' -m 10 -w '\\n%{{http_code}}' '{}'", url);
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char chunk[256];
    while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        out += chunk;
    if (pipe != nullptr)
        ::pclose(pipe);
    const auto cut = out.rfind('\n');
    if (cut == std::string::npos)
        return {out, {}};
    return {out.substr(cut + 1), out.substr(0, cut)};
}

class LoopbackPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto files = runtime::localhost_tls::ensure(dir_.path());
        ASSERT_TRUE(files) << files.error();
        cert_ = files->cert.string();
        key_ = files->key.string();
        testing::LogCapture::get().take();
    }

    LoopbackServer bind(bool https) {
        settings::RedirectSettings redirect{
            .redirect_uri = "", .redirect_port = 0, .https = false, .tls_files = {}};
        if (https) {
            redirect.https = true;
            redirect.tls_files = settings::TlsFiles{.cert_path = cert_, .key_path = key_};
        }
        auto server = bind_loopback(redirect, kWords);
        EXPECT_TRUE(server) << server.error().message;
        return std::move(*server);
    }

    static std::string callback(bool https, std::uint16_t port, std::string_view code) {
        return fmt::format("{}://127.0.0.1:{}/callback?state={}&code={}", https ? "https" : "http",
                           port, kState, code);
    }

    static void skip_unless_root() {
        if (::geteuid() != 0)
            GTEST_SKIP() << "playing another local user needs root (setpriv to uid " << kOtherUid
                         << ")";
    }

    testing::TempDir dir_{"brindlecove-loopback-peer"};
    std::string cert_;
    std::string key_;
};

// Another user's callback carries the right state and a code of their own: it is refused before
// it is read, logged once with their uid and account, and the user's own browser still signs in.
TEST_F(LoopbackPeerTest, AnotherUsersCallbackIsRefusedAndTheUsersOwnCompletesTheSignIn) {
    skip_unless_root();
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        LoopbackServer server = bind(https);
        const std::uint16_t port = server.redirect_port();
        auto waiting = std::async(std::launch::async,
                                  [&server] { return await_callback(std::move(server), kState); });

        EXPECT_EQ(fetch_as_other_user(callback(https, port, "theirs")), "403");
        EXPECT_EQ(fetch_as_other_user(callback(https, port, "theirs-again")), "403");
        const Own own = fetch(callback(https, port, "mine"));
        EXPECT_EQ(own.status, "200");
        EXPECT_EQ(own.body, kCompletedPage);
        EXPECT_EQ(waiting.get(), Outcome("mine"));

        const std::string log = testing::LogCapture::get().take();
        const std::string line =
            "refused a connection to the local OAuth callback server: it came from another user "
            "of this computer connector=x peer_uid=65534 peer_account=";
        EXPECT_THAT(log, HasSubstr(line));
        EXPECT_THAT(log, HasSubstr("nobody"));
        EXPECT_EQ(log.find(line), log.rfind(line)) << log;
        EXPECT_THAT(log, Not(HasSubstr("theirs")));
    }
}

// A connection whose user cannot be told, or is another one, is refused with its reason in the
// log; the wait goes on for the next.
TEST_F(LoopbackPeerTest, AConnectionWhoseUserIsNotTheUsersOwnIsRefusedAndTheWaitGoesOn) {
    struct Case {
        std::expected<uid_t, std::string> first;
        std::string logged;
    };
    const Case cases[] = {
        {std::unexpected("no socket diagnostics (NETLINK_SOCK_DIAG): Protocol not supported"),
         "the user it came from cannot be told connector=x reason=no socket diagnostics "
         "(NETLINK_SOCK_DIAG): Protocol not supported"},
        {::geteuid() + 4242, fmt::format("peer_uid={}", ::geteuid() + 4242)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        LoopbackServer server = bind(false);
        const std::uint16_t port = server.redirect_port();
        auto looked_up = std::make_shared<std::atomic<int>>(0);
        WaitOptions options;
        options.peer_owner = [looked_up, first = c.first](int fd) {
            return (*looked_up)++ == 0 ? first : support::socket_owner::peer_owner(fd);
        };
        auto waiting = std::async(std::launch::async, [&server, &options] {
            return await_callback(std::move(server), kState, options);
        });
        EXPECT_EQ(fetch(callback(false, port, "first")).status, "403");
        EXPECT_EQ(fetch(callback(false, port, "second")).status, "200");
        EXPECT_EQ(waiting.get(), Outcome("second"));
        EXPECT_THAT(testing::LogCapture::get().take(), HasSubstr(c.logged));
    }
}

// The browser is handed a one-time address that holds nothing of the authorization address; it
// redirects the user's own browser there once. A second request is refused and ends the
// sign-in with a text that says why.
TEST_F(LoopbackPeerTest, TheOneTimeAddressRedirectsOnceAndASecondUseEndsTheSignIn) {
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        LoopbackServer server = bind(https);
        auto once = server.open_one_time_address(std::string(kAuthorizeUrl));
        ASSERT_TRUE(once) << once.error().message;
        const std::string address = once->address();
        EXPECT_TRUE(address.starts_with(https ? "https://127.0.0.1:" : "http://127.0.0.1:"))
            << address;
        EXPECT_TRUE(testing::is_one_time_address(address)) << address;
        EXPECT_THAT(address, Not(HasSubstr(kState)));
        EXPECT_THAT(address, Not(HasSubstr("challenge")));

        const auto followed = testing::follow_one_time(address);
        EXPECT_EQ(followed.value_or(followed.error()), kAuthorizeUrl);
        EXPECT_EQ(once->state(), OneTimeAddress::State::Followed);
        EXPECT_EQ(fetch(address + "x").status, "404");  // another path: nothing changes
        EXPECT_EQ(once->state(), OneTimeAddress::State::Followed);

        WaitOptions options;
        options.one_time = &*once;
        auto waiting = std::async(std::launch::async, [&server, &options] {
            return await_callback(std::move(server), kState, options);
        });
        EXPECT_EQ(fetch(address).status, "403");
        EXPECT_EQ(waiting.get(),
                  Outcome(std::unexpected(Error{ErrorKind::Other, std::string(kOneTimeMisused)})));
        EXPECT_THAT(testing::LogCapture::get().take(),
                    HasSubstr("the sign-in's one-time address was asked for a second time"));
    }
}

// Another user who read the one-time address from the browser's command line gets 403, and the
// sign-in ends: nothing is handed out after that, not even to the user's own browser.
TEST_F(LoopbackPeerTest, AnotherUserAtTheOneTimeAddressEndsTheSignIn) {
    skip_unless_root();
    LoopbackServer server = bind(true);
    auto once = server.open_one_time_address(std::string(kAuthorizeUrl));
    ASSERT_TRUE(once) << once.error().message;
    WaitOptions options;
    options.one_time = &*once;
    auto waiting = std::async(std::launch::async, [&server, &options] {
        return await_callback(std::move(server), kState, options);
    });

    EXPECT_EQ(fetch_as_other_user(once->address()), "403");
    EXPECT_EQ(waiting.get(),
              Outcome(std::unexpected(Error{ErrorKind::Other, std::string(kOneTimeMisused)})));
    EXPECT_EQ(fetch(once->address()).status, "403");
    const std::string log = testing::LogCapture::get().take();
    EXPECT_THAT(log, HasSubstr("refused a connection to the sign-in's one-time address: it came "
                               "from another user of this computer connector=x peer_uid=65534"));
    EXPECT_THAT(log, Not(HasSubstr("challenge-1")));
}

TEST_F(LoopbackPeerTest, AnAddressWithAControlCharacterIsNotStoodFor) {
    auto once = open_one_time_address("https://x.example/\r\nSet-Cookie: a=b", kWords);
    ASSERT_FALSE(once);
    EXPECT_EQ(once.error().kind, ErrorKind::Other);
}

}  // namespace
}  // namespace brindlecove::connectors::framework::loopback
