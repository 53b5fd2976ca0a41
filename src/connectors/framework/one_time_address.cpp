// The one-time address of a sign-in: the browser is handed http(s)://127.0.0.1:<port>/<token>
// in place of the authorization address, whose state, challenge or request id would else be on
// its command line for every local user to read.

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "connectors/framework/loopback.hpp"
#include "connectors/framework/loopback_io.hpp"
#include "runtime/logging/log.hpp"
#include "support/random.hpp"

namespace brindlecove::connectors::framework::loopback {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::connector_core::loopback";
// 24 bytes make 32 characters of unpadded base64, so the request path to match is 33 long with its
// slash.
constexpr std::size_t kTokenBytes = 24;

// CRYPTO_memcmp needs equal lengths, hence the size check first. Its running time does not depend
// on where the bytes differ, unlike that of an ordinary comparison.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Error failure(std::string message) {
    return Error{ErrorKind::Other,
                 fmt::format("failed to start the sign-in's one-time address: {}", message)};
}

}  // namespace

// Lives on the heap so that the serving thread's raw pointer stays valid when the OneTimeAddress
// that owns it is moved.
struct OneTimeAddress::Impl {
    std::vector<io::Fd> listeners;
    io::SslCtxPtr tls;
    Words words;
    std::string token;
    std::string target;
    std::string address;
    // Written by the serving thread and read by state() from other threads. It goes from Waiting
    // to Followed or Misused, and from Followed to Misused; nothing leaves Misused.
    std::atomic<State> state{State::Waiting};
    std::jthread serving;  // last: stopped and joined before the rest goes

    // The exchange tells whether this call made the change, so repeated misuse is logged once.
    void misused(std::string_view why) {
        if (state.exchange(State::Misused) != State::Misused)
            runtime::logging::warn(kTarget, fmt::format("the sign-in's one-time address {}", why),
                                   {{"connector", words.connector}});
    }

    // Gives no outcome on any path; what happened is told through state alone.
    std::optional<Outcome> answer(io::Connection& conn, const RequestHead& head,
                                  io::Clock::time_point write_by, const support::Clock& clock) {
        // Without a '?' find gives npos and substr keeps the whole target; "/abc?x=1" is compared
        // as "/abc".
        const std::string_view path =
            std::string_view(head.target).substr(0, head.target.find('?'));
        // The size test comes before front(), which needs a non-empty path: a matching path has at
        // least one character.
        if (head.status != HeadStatus::Complete || path.size() != token.size() + 1 ||
            path.front() != '/' || !same_secret(path.substr(1), token)) {
            // A wrong path leaves state alone, so a stray request does not use up the address.
            io::write_all(conn, io::serialize(404, "", ""), write_by, clock);
            return std::nullopt;
        }
        State waiting = State::Waiting;
        // Only a change from Waiting earns the redirect, so it is given out at most once. The
        // state is set before the write, and a write that fails still counts as followed.
        if (state.compare_exchange_strong(waiting, State::Followed)) {
            // no-store asks the browser not to keep the redirect, and no-referrer keeps this
            // address, token included, out of the Referer header.
            io::write_all(conn,
                          io::serialize(302, "", "",
                                        fmt::format("Location: {}\r\nCache-Control: no-store\r\n"
                                                    "Referrer-Policy: no-referrer\r\n",
                                                    target)),
                          write_by, clock);
            return std::nullopt;
        }
        io::write_all(conn, io::refused_bytes(), write_by, clock);
        misused("was asked for a second time");
        return std::nullopt;
    }
};

OneTimeAddress::OneTimeAddress(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OneTimeAddress::OneTimeAddress(OneTimeAddress&&) noexcept = default;
// Assigning over a live address destroys its old Impl, which stops and joins that serving thread
// first.
OneTimeAddress& OneTimeAddress::operator=(OneTimeAddress&&) noexcept = default;
OneTimeAddress::~OneTimeAddress() = default;

const std::string& OneTimeAddress::address() const {
    return impl_->address;
}

OneTimeAddress::State OneTimeAddress::state() const {
    return impl_->state.load();
}

std::expected<OneTimeAddress, Error> io::open_one_time(std::string target, SSL_CTX* tls,
                                                       const Words& words,
                                                       const OneTimeOptions& options) {
    // The target is copied into a Location header line, where a CR or LF would start a new header.
    // The cast keeps bytes from 0x80 up from counting as negative, and so as control characters,
    // where char is signed.
    if (std::any_of(target.begin(), target.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return std::unexpected(failure("the address holds a control character"));
    auto impl = std::make_unique<OneTimeAddress::Impl>();
    impl->words = words;
    impl->target = std::move(target);
    auto token = support::random::random_url_safe_token(kTokenBytes);
    if (!token)
        return std::unexpected(failure(token.error()));
    impl->token = std::move(*token);
    // Port 0 lets the system choose a free port; the one it chose comes back as the pair's second
    // and goes into the address.
    auto listener = listen_on_loopback(AF_INET, 0);
    if (!listener)
        return std::unexpected(failure(system_text(listener.error())));
    impl->listeners.push_back(std::move(listener->first));
    if (tls != nullptr) {
        // Takes a reference of its own for impl, so the caller keeps the one it came with.
        SSL_CTX_up_ref(tls);
        impl->tls.reset(tls);
    }
    impl->address = fmt::format("{}://127.0.0.1:{}/{}", tls != nullptr ? "https" : "http",
                                listener->second, impl->token);

    OneTimeAddress::Impl* raw = impl.get();
    // The thread captures the clock by reference, so a clock given in options must outlive the
    // returned address.
    const support::Clock& clock = options.clock ? *options.clock : support::system_clock();
    // Started after every other field is filled, because the thread reads them without a lock.
    impl->serving = std::jthread([raw, &clock, connection_time = options.connection_time,
                                  owner = options.peer_owner](std::stop_token stop) {
        const SigpipeBlock no_sigpipe;
        Serving serving(raw->listeners, raw->tls.get(), raw->words, clock, connection_time, owner,
                        "the sign-in's one-time address");
        serving.on_head = [raw, &clock](Connection& conn, const RequestHead& head,
                                        Clock::time_point write_by) {
            return raw->answer(conn, head, write_by, clock);
        };
        serving.on_refused = [raw](const Refusal& refusal) {
            // Only a user known to be another one misuses it; a lookup that failed is refused
            // (and logged) without ending the sign-in.
            if (refusal.uid)
                raw->misused("was asked for by another user of this computer");
        };
        // A stop request is noticed between turns, so destroying the address waits for the current
        // turn to end.
        while (!stop.stop_requested()) {
            auto ended = serving.turn(kPollSlice);
            // Only an error ends the loop. The thread then finishes with state left as it was.
            if (ended && !*ended) {
                runtime::logging::warn(
                    kTarget,
                    fmt::format("the sign-in's one-time address failed: {}", ended->error()),
                    {{"connector", raw->words.connector}});
                return;
            }
        }
    });
    return OneTimeAddress(std::move(impl));
}

std::expected<OneTimeAddress, Error> open_one_time_address(std::string target, const Words& words,
                                                           const OneTimeOptions& options) {
    return io::open_one_time(std::move(target), nullptr, words, options);
}

}  // namespace brindlecove::connectors::framework::loopback
