#pragma once

// The process environment and the `.env` file that fills it at start-up.
//
// All settings are read from the process environment. `load` writes it, once, during start-up:
// call it on the main thread before any other thread is started (or at least before any thread
// reads the environment). Read settings through `runtime::env::get`/`runtime::env::is_present`,
// which share one lock with the writers here.

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/owned_entry.hpp"

namespace brindlecove::runtime::env {

// A candidate the search went past, and why: "does not exist", "it is a folder", "not a regular
// file", "it belongs to another user", "other users can write to it", the system's text.
struct PassedOver {
    std::filesystem::path path;
    // Why, as a clause, without what puts it right.
    std::string reason;
    // What was found, for the page to read: "missing", "folder", the trust rule's finding
    // (found_name: "others_can_write", "root", …), or empty for a system
    // error.
    std::string kind = {};
    // The command that puts it right, quoted for the shell; empty when there is none.
    std::string fix = {};

    bool operator==(const PassedOver&) const = default;
};

// The name the page reads for what the trust rule found: "another_user", "unknown_owner",
// "root", "others_can_write", "acl", "hard_link", "cannot_open", "not_regular_file",
// "not_folder", "foreign_link"; empty for a system error.
std::string_view found_name(support::owned_entry::Found found);

// The `.env` file that was read to its end.
struct Loaded {
    std::filesystem::path path;
    // The candidates before it, in the order tried.
    std::vector<PassedOver> passed_over = {};
};
// The chosen file could not be read through (the system's error text), is larger than 1 MiB,
// or one of its lines could not be parsed (the error names the line by its number, never by its
// text). Nothing of such a file is applied.
struct ParseFailed {
    std::filesystem::path path;
    std::string error;
    std::vector<PassedOver> passed_over = {};
};
// No candidate existed; every path tried, in order.
struct NotFound {
    std::vector<std::filesystem::path> tried;
    std::vector<PassedOver> passed_over = {};
};
using LoadOutcome = std::variant<Loaded, ParseFailed, NotFound>;

// The program's own settings: the only names a `.env` file may set. `.env.example` documents each
// of them (and, besides, the process-only names below); any other name in a file (a loader or
// toolkit switch such as LD_PRELOAD or GTK_MODULES) is skipped with a warning naming it.
inline constexpr std::array<std::string_view, 51> kSettingNames = {
    "CLOUD_API_URL",
    "WEB_APP_URL",
    "GOOGLE_YOUTUBE_CLIENT_ID",
    "GOOGLE_YOUTUBE_CLIENT_SECRET",
    "YOUTUBE_OAUTH_REDIRECT_PORT",
    "FACEBOOK_PAGE_APP_ID",
    "FACEBOOK_PAGE_APP_SECRET",
    "FACEBOOK_PAGE_OAUTH_REDIRECT_PORT",
    "FACEBOOK_PAGE_OAUTH_REDIRECT_URI",
    "FACEBOOK_PAGE_OAUTH_TLS_CERT_PATH",
    "FACEBOOK_PAGE_OAUTH_TLS_KEY_PATH",
    "FACEBOOK_TARGET_PAGE_ID",
    "FACEBOOK_TARGET_PAGE_NAME",
    "FACEBOOK_TARGET_PAGE_USERNAME",
    "FACEBOOK_PERSONAL_APP_ID",
    "FACEBOOK_PERSONAL_APP_SECRET",
    "FACEBOOK_PERSONAL_OAUTH_REDIRECT_PORT",
    "FACEBOOK_PERSONAL_OAUTH_REDIRECT_URI",
    "FACEBOOK_PERSONAL_OAUTH_TLS_CERT_PATH",
    "FACEBOOK_PERSONAL_OAUTH_TLS_KEY_PATH",
    "INSTAGRAM_META_APP_ID",
    "INSTAGRAM_META_APP_SECRET",
    "INSTAGRAM_OAUTH_REDIRECT_PORT",
    "THREADS_APP_ID",
    "THREADS_APP_SECRET",
    "THREADS_OAUTH_REDIRECT_PORT",
    "THREADS_OAUTH_REDIRECT_URI",
    "THREADS_OAUTH_TLS_CERT_PATH",
    "THREADS_OAUTH_TLS_KEY_PATH",
    "TIKTOK_CLIENT_KEY",
    "TIKTOK_CLIENT_SECRET",
    "TIKTOK_OAUTH_REDIRECT_PORT",
    "TIKTOK_OAUTH_REDIRECT_URI",
    "TIKTOK_OAUTH_TLS_CERT_PATH",
    "TIKTOK_OAUTH_TLS_KEY_PATH",
    "X_CLIENT_ID",
    "X_OAUTH_REDIRECT_PORT",
    "X_OAUTH_REDIRECT_URI",
    "X_OAUTH_TLS_CERT_PATH",
    "X_OAUTH_TLS_KEY_PATH",
    "SPOTIFY_CLIENT_ID",
    "SPOTIFY_CLIENT_SECRET",
    "SPOTIFY_SCOPES",
    "SPOTIFY_REDIRECT_URI",
    "LINKEDIN_CLIENT_ID",
    "PUBLISH_CUTOVER_FACEBOOK",
    "PUBLISH_CUTOVER_INSTAGRAM",
    "PUBLISH_CUTOVER_TIKTOK",
    "PUBLISH_CUTOVER_YOUTUBE",
    "BCV_S4A_CAPTURE",
    "BCV_DEBUG_COOKIES",
};

// Settings read from the process environment alone, never from a `.env` file: the file's own
// path and the log filter (logging starts before the file is read).
inline constexpr std::array<std::string_view, 2> kProcessOnlyNames = {
    "BRINDLECOVE_ENV_PATH",
    "BRINDLECOVE_LOG",
};

// Where `load` looks besides the named file, the configuration folder and `bundled.env`: a
// program run from its build tree (a development run) also walks from the working folder up to
// the root; an installed program never reads a `.env` from there.
enum class RunKind { installed, development };

// Finds the first existing `.env` candidate (BRINDLECOVE_ENV_PATH, its folder resolved once as the
// kernel resolves it and the variable set to that path; `.env` in the configuration
// directory; for a development run, `.env` in the working directory and each parent;
// `bundled_env`) and loads it into the process environment without overriding variables already
// present: the whole file is parsed first (a leading UTF-8 byte-order mark is passed over) and
// applied only when every line parses. A file is text lines: LF, CRLF and a lone CR each end one,
// and a value holding any other control character fails its line. Only the names in `settings`
// are set; each other name in the file is skipped with one warning naming it (never its value).
//
// Each candidate is opened without blocking and judged on what was opened, by the trust rule of
// our folders (support::owned_entry, root trusted as well): a folder, or a name that is not
// there, is passed over; so, with a warning naming the reason and its fix, is a FIFO or device,
// a file that cannot be read, another user's file or link (never followed), and a file or folder
// on its way that other users could change. The search then goes on.
// Never fails. The outcome is also kept for `last_outcome`.
LoadOutcome load(const std::optional<std::filesystem::path>& config_dir,
                 const std::optional<std::filesystem::path>& bundled_env, RunKind run,
                 std::span<const std::string_view> settings = kSettingNames);

// The outcome of the latest `load` of this process; none before it.
std::optional<LoadOutcome> last_outcome();

// Logs the outcome and, unless a file was loaded, the required-variable check of `required`.
void log_diagnostic(const LoadOutcome& outcome, std::span<const std::string_view> required);

// Logs which of `required` (the settings the connectors' sign-ins cannot start without, in the
// order they are reported) are absent from the process environment.
void log_missing_required_vars(std::span<const std::string_view> required);

// The shipped resources directory: `resources`, else `assets/resources`, below the shell's
// resource directory, else the resource directory itself when it holds `bundled.env` (an
// installed program's data folder); none otherwise.
std::optional<std::filesystem::path> bundled_resource_dir(
    const std::optional<std::filesystem::path>& resource_dir);

// The value of an environment variable as its bytes; none when absent.
std::optional<std::string> get(std::string_view name);

// Whether the variable is present, whatever its value (the empty text included).
bool is_present(std::string_view name);

// Sets the variable when it is absent; answers whether it was set. Start-up only, as for `load`.
bool set_if_absent(std::string_view name, std::string_view value);

}  // namespace brindlecove::runtime::env
