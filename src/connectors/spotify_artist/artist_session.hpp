#pragma once

// The Spotify for Artists session: the artist signs in to the site in a visible web-view window
// whose cookie store is empty and its own, the site's session cookies are kept in the secret
// store per identity (under a sanitized form of the page's identity id), and the session's state
// is read back from those cookies. No state lives in memory between calls, and no cookie store
// outlives the call that opened it. Every operation blocks and runs on a worker thread, never on
// the main thread, which serves the windows.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/framework/registration.hpp"
#include "connectors/framework/sign_in_generation.hpp"
#include "connectors/spotify_artist/types.hpp"
#include "platform/app_context.hpp"
#include "platform/web_windows.hpp"

namespace brindlecove::connectors::spotify_artist::artist_session {

template <class T>
using Result = std::expected<T, types::ArtistSessionError>;

inline constexpr std::string_view kNamespace = "spotify_artist_session";
inline constexpr std::string_view kSiteHost = "artists.spotify.com";
// The registrable domain above the site's host.
inline constexpr std::string_view kCookieDomain = "spotify.com";
inline constexpr std::string_view kSessionCookie = "sp_dc";
inline constexpr std::string_view kLoginTitle = "Sign in to Spotify for Artists";

// The secret-store account of an identity: its ASCII letters, digits, '_' and '-', letters
// lower-cased; "unknown" when nothing is left.
std::string sanitize_account_key(std::string_view identity_id);

// The cookie text's name: before the first ';', then before the first '=', trimmed. May be empty.
std::string cookie_name(std::string_view cookie_text);

// Whether the cookie's Domain attribute (among the attributes after the first ';'; leading dots
// removed, ASCII case ignored) is the provider's cookie domain or a sub-domain of it.
bool is_spotify_domain_cookie(std::string_view cookie_text);

// The latest Expires date among the cookies (read only among each text's attributes), in Unix
// seconds; none when no cookie has a readable one.
std::optional<std::int64_t> latest_expiry(const std::vector<std::string>& cookie_texts);

// Whether every dated cookie has passed its date at `now`; never for cookies without a date.
bool is_expired(const std::vector<std::string>& cookie_texts,
                std::chrono::system_clock::time_point now);

// The site's root over https.
std::expected<std::string, std::string> site_address();

// The stored session under the account `key`: none when nothing is stored.
Result<std::optional<types::StoredArtistSession>> load_stored(std::string_view key);
Result<std::optional<std::vector<std::string>>> load_session_cookies(std::string_view identity_id);
Result<bool> is_locally_expired(std::string_view identity_id);
Result<types::ArtistSessionStatus> status(std::string_view identity_id);

// Queues each cookie text that parses as a set-cookie request for `store`, in order; answers how
// many were queued. Nothing waits for the store to apply them.
std::size_t restore_cookies_into(platform::WebWindows& windows, platform::CookieStoreId store,
                                 const std::vector<std::string>& cookie_texts);

// A cookie store of one call's own with the identity's cookie texts restored into it, in stored
// order; a page loaded there carries those cookies and no other identity's. The store ends with
// the handle. The host's error when it cannot be opened.
std::expected<platform::CookieStoreHandle, std::string> open_store_with(
    platform::WebWindows& windows, const std::vector<std::string>& cookie_texts);

// The waits of sign-in; tests shorten them.
struct Timing {
    std::chrono::milliseconds poll{750};
    std::chrono::milliseconds deadline{std::chrono::seconds(600)};
};

// The session of one identity's stored sign-in (by its secret-store account): a sign-in notes its
// generation when it starts and stores what it captured only while that generation is current;
// a disconnect ends it around the removal, so a sign-in still waiting on its window when the
// identity is disconnected (local account-data clearing included) stores nothing afterwards.
connectors::framework::SignInGeneration& sign_in_generation(std::string_view identity_id);

Result<types::ArtistSessionStatus> login(platform::AppContext& app, std::string_view identity_id,
                                         bool consented, const Timing& timing = {});
Result<void> disconnect(platform::AppContext& app, std::string_view identity_id);

// Disconnect as local account-data clearing calls it: a failure as its debug form, the keyring's
// locked state kept.
std::expected<void, framework::registration::ClearingFailure> disconnect_artist_session(
    const platform::AppHandle& app, const std::string& identity_id);

// Owns one window from the moment it is opened: closes it on every way out.
class WebviewGuard {
  public:
    WebviewGuard(platform::WebWindows& windows, std::string label)
        : windows_(windows), label_(std::move(label)) {}
    ~WebviewGuard() { (void)windows_.close(label_); }
    WebviewGuard(const WebviewGuard&) = delete;
    WebviewGuard& operator=(const WebviewGuard&) = delete;

    const std::string& label() const { return label_; }

  private:
    platform::WebWindows& windows_;
    std::string label_;
};

}  // namespace brindlecove::connectors::spotify_artist::artist_session
