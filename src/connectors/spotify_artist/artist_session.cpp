/*
 * Signs an artist in through a web-view window, keeps the captured cookies as one serialized
 * secret per sanitized identity key, and answers later questions from that secret. login polls the
 * window's cookie store until the session cookie shows up, then filters the cookies and writes
 * them; the status and expiry queries go through load_stored and judge by the cookies' Expires
 * dates. login and disconnect meet in the identity's SignInGeneration: login notes the generation
 * before it opens anything, and its write goes through only if no disconnect has ended that
 * generation meanwhile.
 */
#include "connectors/spotify_artist/artist_session.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "connectors/framework/registration.hpp"
#include "connectors/framework/token_store.hpp"
#include "runtime/logging/log.hpp"
#include "runtime/secure_store.hpp"
#include "runtime/services.hpp"
#include "support/cookie_text.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace brindlecove::connectors::spotify_artist::artist_session {

namespace {

constexpr std::string_view kTarget = "brindlecove_desktop_lib::spotify::artist_session";

using types::ArtistSessionError;
using types::ArtistSessionErrorKind;
using types::ArtistSessionState;
using types::ArtistSessionStatus;
using types::StoredArtistSession;
namespace cookie = support::cookie;
namespace token_store = framework::token_store;

// Reported with the Cancelled kind, like a closed window; the text is what tells the two apart.
constexpr std::string_view kOvertaken =
    "Spotify for Artists sign-in was ended by a disconnect before it completed.";

ArtistSessionError error(types::ArtistSessionKind kind, std::string_view message) {
    return {kind, std::string(message)};
}

// The user's close request, handed from the window's hook to the waiting sign-in.
class LoginSignals {
  public:
    // The flag is set under the mutex and stays set, so a close that comes while login is busy
    // reading cookies is still seen by its next wait.
    void send() {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        arrived_.notify_all();
    }
    // True as soon as a close was requested, even before the call; false once `limit` has passed.
    // The predicate absorbs spurious wake-ups, so login can use this as its pause between polls.
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [this] { return signalled_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    bool signalled_ = false;
};

// A system clock set before 1970 would give a negative count; it is raised to 0.
std::int64_t unix_millis_or_zero() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The milliseconds keep the labels of successive windows for one key apart.
std::string window_label(std::string_view purpose, std::string_view key) {
    return fmt::format("bcv-{}-{}-{}", purpose, key, unix_millis_or_zero());
}

// A failed listing becomes an empty list, so in login it costs one poll and does not end the
// sign-in.
std::vector<std::string> texts_of(
    const std::expected<std::vector<cookie::Cookie>, std::string>& list) {
    std::vector<std::string> texts;
    if (list) {
        for (const cookie::Cookie& c : *list)
            texts.push_back(cookie::to_text(c));
    }
    return texts;
}

// Names and a domain tag only, as in "sp_dc(spotify), lang(other)"; cookie values must stay out of
// the log.
std::string tagged_names(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty())
            out += ", ";
        out += cookie_name(text);
        out += is_spotify_domain_cookie(text) ? "(spotify)" : "(other)";
    }
    return out;
}

void log_cookie_names(const std::vector<std::string>& for_url,
                      const std::vector<std::string>& store) {
    // Only the variable's presence counts: an empty value turns the logging on as well.
    if (std::getenv("BCV_DEBUG_COOKIES") == nullptr)
        return;
    BCV_LOG_DEBUG(kTarget,
                  fmt::format("artist-session: for_url={} [{}] | store={} [{}]", for_url.size(),
                              tagged_names(for_url), store.size(), tagged_names(store)),
                  {"connector", "spotify"});
}

// The cookies of one poll that sign-in keeps: the site address's, then the store's of the
// provider domain; the first cookie of a name (ASCII case ignored) wins, empty names never.
std::vector<std::string> retained(const std::vector<std::string>& for_url,
                                  const std::vector<std::string>& store) {
    std::vector<std::string> kept;
    std::vector<std::string> names;
    // The lower-cased name serves the comparison alone; the text is kept as it came. With
    // "sp_dc=a" from the site address and "SP_DC=b; Domain=.spotify.com" from the store, only
    // "sp_dc=a" is kept.
    auto consider = [&](const std::string& text) {
        std::string name = support::text::to_lower_ascii(cookie_name(text));
        if (name.empty() || std::find(names.begin(), names.end(), name) != names.end())
            return;
        names.push_back(std::move(name));
        kept.push_back(text);
    };
    // These go first so that they win over a store cookie of the same name, and they need no
    // Domain attribute. The resulting order is the one in which the cookies are stored and later
    // restored.
    for (const std::string& text : for_url)
        consider(text);
    for (const std::string& text : store) {
        if (is_spotify_domain_cookie(text))
            consider(text);
    }
    return kept;
}

// Ignores case as `retained` does, so whichever spelling won there is still recognized here.
bool is_session_cookie(std::string_view text) {
    return support::text::equals_ignore_ascii_case(cookie_name(text), kSessionCookie);
}

ArtistSessionState state_of(const std::vector<std::string>& cookies,
                            std::chrono::system_clock::time_point now) {
    return is_expired(cookies, now) ? ArtistSessionState::Expired : ArtistSessionState::Connected;
}

}  // namespace

// Sanitizing a key again gives the same key, which lets login and disconnect pass theirs on to
// sign_in_generation. "User-42@x" becomes "user-42x". The range test comes before isalnum so that
// bytes outside ASCII are dropped whatever the locale says.
std::string sanitize_account_key(std::string_view identity_id) {
    std::string key;
    for (char c : identity_id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && (std::isalnum(byte) != 0 || c == '_' || c == '-'))
            key += static_cast<char>(std::tolower(byte));
    }
    return key.empty() ? std::string("unknown") : key;
}

// Without a ';' or '=' the find yields npos and substr takes everything, so a bare "flag" is its
// own name. " sp_dc = v; Path=/" gives "sp_dc".
std::string cookie_name(std::string_view cookie_text) {
    std::string_view pair = support::text::trim(cookie_text.substr(0, cookie_text.find(';')));
    return std::string(support::text::trim(pair.substr(0, pair.find('='))));
}

// A cookie without a Domain attribute answers false, even if the provider's host set it.
bool is_spotify_domain_cookie(std::string_view cookie_text) {
    const auto domain = cookie::attribute(cookie_text, "Domain");
    if (!domain)
        return false;
    std::string_view value = *domain;
    while (value.starts_with('.'))
        value.remove_prefix(1);
    const std::string lowered = support::text::to_lower_ascii(value);
    // The character before the suffix must be a dot, or "notspotify.com" would pass. For
    // "artists.spotify.com" that is index 19 - 11 - 1 = 7, the first dot. The size test comes
    // first because the subtraction would wrap around for shorter values.
    return lowered == kCookieDomain ||
           (lowered.size() > kCookieDomain.size() && lowered.ends_with(kCookieDomain) &&
            lowered[lowered.size() - kCookieDomain.size() - 1] == '.');
}

// Cookies with no Expires or an unreadable one are skipped, so one bad date does not hide the
// others.
std::optional<std::int64_t> latest_expiry(const std::vector<std::string>& cookie_texts) {
    std::optional<std::int64_t> latest;
    for (const std::string& text : cookie_texts) {
        const auto value = cookie::attribute(text, "Expires");
        if (!value)
            continue;
        const auto date = support::time::parse_rfc2822(*value);
        if (!date)
            continue;
        if (!latest || date->unix_seconds > *latest)
            latest = date->unix_seconds;
    }
    return latest;
}

// The longest-lived cookie decides: with dates 100 and 200 the session is live at 150 and expired
// at 201. At exactly 200 it still counts as live, since the comparison is strict.
bool is_expired(const std::vector<std::string>& cookie_texts,
                std::chrono::system_clock::time_point now) {
    const auto latest = latest_expiry(cookie_texts);
    return latest && std::chrono::system_clock::time_point(std::chrono::seconds(*latest)) < now;
}

std::expected<std::string, std::string> site_address() {
    return fmt::format("https://{}/", kSiteHost);
}

// Expects a key that is already sanitized. Three outcomes must be kept apart: a store failure or
// unreadable text is an error, an absent secret is an empty optional, and anything else is the
// session.
Result<std::optional<StoredArtistSession>> load_stored(std::string_view key) {
    auto secret = runtime::secure_store::load(kNamespace, key);
    if (!secret)
        return std::unexpected(token_store::failed(secret.error(), &types::other));
    if (!secret->has_value())
        return std::optional<StoredArtistSession>{};
    auto session = support::json::from_text<StoredArtistSession>(**secret);
    if (!session) {
        return std::unexpected(types::other(
            fmt::format(fmt::runtime(types::messages::kParseFailed), session.error().to_string())));
    }
    return std::optional<StoredArtistSession>(std::move(*session));
}

// An empty optional means no stored session, which differs from a stored session whose cookie list
// is empty.
Result<std::optional<std::vector<std::string>>> load_session_cookies(std::string_view identity_id) {
    auto stored = load_stored(sanitize_account_key(identity_id));
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (!stored->has_value())
        return std::optional<std::vector<std::string>>{};
    return std::optional<std::vector<std::string>>((*stored)->cookies);
}

// False also when nothing is stored; status is the call that tells "not connected" from
// "connected".
Result<bool> is_locally_expired(std::string_view identity_id) {
    auto stored = load_stored(sanitize_account_key(identity_id));
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    return stored->has_value() &&
           is_expired((*stored)->cookies, runtime::services()->clock->system_now());
}

// The state is worked out afresh from the clock at each call, so a session turns Expired without
// anything being written.
Result<ArtistSessionStatus> status(std::string_view identity_id) {
    auto stored = load_stored(sanitize_account_key(identity_id));
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    if (!stored->has_value())
        return ArtistSessionStatus{ArtistSessionState::NotConnected, std::nullopt};
    return ArtistSessionStatus{
        state_of((*stored)->cookies, runtime::services()->clock->system_now()),
        (*stored)->captured_at_iso};
}

// Texts that do not parse, and cookies the host refuses, are passed over without stopping the
// rest; a count below the list's size is the only sign of them.
std::size_t restore_cookies_into(platform::WebWindows& windows, platform::CookieStoreId store,
                                 const std::vector<std::string>& cookie_texts) {
    std::size_t queued = 0;
    for (const std::string& text : cookie_texts) {
        auto parsed = cookie::parse(text);
        if (parsed && windows.set_cookie(store, *parsed))
            ++queued;
    }
    return queued;
}

connectors::framework::SignInGeneration& sign_in_generation(std::string_view identity_id) {
    // One write lock for every identity; the generations live as long as the process.
    static std::mutex write_lock;
    // Guards the map lookup and insertion only, and is released on return. It is separate from
    // write_lock, which the generations themselves use.
    static std::mutex guard;
    // Entries are never erased and each generation sits behind its own pointer, so a returned
    // reference stays valid after `guard` is released. The map is declared after write_lock and
    // therefore destroyed before it, as the generations were built on that mutex.
    static std::map<std::string, std::unique_ptr<connectors::framework::SignInGeneration>,
                    std::less<>>
        generations;
    const std::string key = sanitize_account_key(identity_id);
    const std::lock_guard lock(guard);
    auto found = generations.find(key);
    if (found == generations.end())
        found =
            generations
                .emplace(key, std::make_unique<connectors::framework::SignInGeneration>(write_lock))
                .first;
    return *found->second;
}

std::expected<platform::CookieStoreHandle, std::string> open_store_with(
    platform::WebWindows& windows, const std::vector<std::string>& cookie_texts) {
    auto store = windows.open_cookie_store();
    if (!store)
        return std::unexpected(std::move(store.error()));
    // A page opened next loads once these are in place.
    (void)restore_cookies_into(windows, store->id(), cookie_texts);
    return std::move(*store);
}

// Blocks until the session cookie appears, the user closes the window, the deadline passes or a
// step fails. Consent is checked before any window or store exists. The locals' order matters:
// they are destroyed in reverse, so the window closes first, then its cookie store ends, and only
// then is the hold on the windows service released.
Result<ArtistSessionStatus> login(platform::AppContext& app, std::string_view identity_id,
                                  bool consented, const Timing& timing) {
    using types::messages::kWindowFailed;
    if (!consented)
        return std::unexpected(
            error(types::ArtistSignInKind::ConsentRequired, types::messages::kConsentRequired));
    const std::string key = sanitize_account_key(identity_id);
    connectors::framework::SignInGeneration& session_of_identity = sign_in_generation(key);
    // Noted before the window opens, so that a disconnect at any later moment makes this number
    // stale and the write below is refused.
    const std::uint64_t started = session_of_identity.current();
    auto address = site_address();
    if (!address) {
        return std::unexpected(
            types::other(fmt::format(fmt::runtime(types::messages::kBadAddress), address.error())));
    }
    // Shared with the window's hook, which keeps its own reference and so stays valid even if it
    // runs after login has returned.
    auto signals = std::make_shared<LoginSignals>();
    const std::shared_ptr<platform::WebWindows> windows = app.web_windows();
    if (!windows) {
        return std::unexpected(
            types::other(fmt::format(fmt::runtime(kWindowFailed), types::messages::kNoWindows)));
    }
    // The site as to someone never signed in: a store of this sign-in's own, empty, that no
    // other window sees. The stored session is never read here; the one captured replaces it.
    auto store = windows->open_cookie_store();
    if (!store)
        return std::unexpected(
            types::other(fmt::format(fmt::runtime(kWindowFailed), store.error())));

    platform::WebWindowOptions options{.label = window_label("artist-session-login", key),
                                       .visible = true,
                                       .title = std::string(kLoginTitle),
                                       .url = *address,
                                       .cookies = store->id()};
    // The hook only raises the flag; the waiting loop ends the sign-in, and the guard closes the
    // window.
    platform::WebWindowHooks hooks{.close_requested = [signals] { signals->send(); }};
    auto label = windows->open(std::move(options), std::move(hooks));
    if (!label)
        return std::unexpected(
            types::other(fmt::format(fmt::runtime(kWindowFailed), label.error())));
    const WebviewGuard guard(*windows, std::move(*label));

    // A steady clock, so changes to the system time neither shorten nor stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
    for (;;) {
        // Checked before each wait, not after: with the defaults, a wait begun just short of 600 s
        // ends near 600.75 s, and a session cookie found then still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(
                error(types::ArtistSignInKind::TimedOut, types::messages::kTimedOut));
        // Also the pause between polls; the cookies are first read one poll interval after the
        // window opened.
        if (signals->wait_for(timing.poll))
            return std::unexpected(
                error(ArtistSessionErrorKind::Cancelled, types::messages::kCancelled));

        const std::vector<std::string> for_url =
            texts_of(windows->cookies_for(store->id(), *address));
        const std::vector<std::string> all = texts_of(windows->all_cookies(store->id()));
        log_cookie_names(for_url, all);

        // Other cookies appear before sign-in is complete, so nothing is stored until the session
        // cookie is among those kept.
        std::vector<std::string> kept = retained(for_url, all);
        if (std::none_of(kept.begin(), kept.end(), is_session_cookie))
            continue;

        // One reading serves both the capture time and the returned state, so the two agree.
        const auto now = runtime::services()->clock->system_now();
        StoredArtistSession session{std::string(identity_id), std::move(kept),
                                    support::time::format_rfc3339_utc_offset(now)};
        std::string text;
        try {
            text = support::json::to_text(session);
        } catch (const std::exception& failure) {
            return std::unexpected(types::other(
                fmt::format(fmt::runtime(types::messages::kSerializeFailed), failure.what())));
        }
        // A default-constructed expected<void> means success, so it says nothing until the write
        // has run; that is why write_if_current's answer is tested first.
        std::expected<void, runtime::secure_store::SecureStoreError> stored;
        // The currency check and the write go together through the generation, so a disconnect
        // cannot slip in between them and leave a session behind.
        if (!session_of_identity.write_if_current(
                started, [&] { stored = runtime::secure_store::store(kNamespace, key, text); }))
            return std::unexpected(error(ArtistSessionErrorKind::Cancelled, kOvertaken));
        if (!stored)
            return std::unexpected(token_store::failed(stored.error(), &types::other));
        return ArtistSessionStatus{state_of(session.cookies, now), session.captured_at_iso};
    }
}

Result<void> disconnect(platform::AppContext& /*app*/, std::string_view identity_id) {
    const std::string key = sanitize_account_key(identity_id);
    // The session ends with the removal: a sign-in still running stores nothing afterwards.
    auto stored = sign_in_generation(key).end_generation(
        [&]() -> Result<std::optional<types::StoredArtistSession>> {
            // The loaded session is not used further; only a failure matters to the caller.
            auto loaded = load_stored(key);
            if (!loaded)
                return loaded;
            if (auto removed = runtime::secure_store::remove(kNamespace, key); !removed)
                return std::unexpected(token_store::failed(removed.error(), &types::other));
            return loaded;
        });
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    // The secret was the session's only copy: every store that held its cookies ended with the
    // call that opened it.
    return {};
}

std::expected<void, framework::registration::ClearingFailure> disconnect_artist_session(
    const platform::AppHandle& app, const std::string& identity_id) {
    // Without a context there is nothing to disconnect with, so it is reported as a failure and
    // the clearing does not take it for done.
    if (!app)
        return std::unexpected(framework::registration::ClearingFailure{
            framework::registration::debug_form("Other", "no application context")});
    if (auto done = disconnect(*app, identity_id); !done) {
        return std::unexpected(framework::registration::ClearingFailure{
            framework::registration::debug_form(types::kind_name(done.error().kind),
                                                done.error().message),
            done.error().locked});
    }
    return {};
}

}  // namespace brindlecove::connectors::spotify_artist::artist_session
