#pragma once

// Every command name the page may call, with its mode, in table order. A name is routed once
// the subsystem that owns it adds its row to the command table (command_table.hpp); until then
// it answers "Command … not found" like any unknown name.
//
// A row's name is checked against this list while the row compiles: `SyncName` and `AsyncName`
// accept only a listed name of their mode, so a row with an unlisted name or the wrong mode is
// a compile error that names command_name_not_listed or command_mode_differs.

#include <array>
#include <cstddef>
#include <string_view>

namespace brindlecove::commands {

enum class Mode { sync, async };

struct CommandName {
    std::string_view name;
    Mode mode;
};

// The list, made by a function so that compile-time checks can read a local copy of it (a
// sanitizer build cannot evaluate reads of the global at compile time).
consteval std::array<CommandName, 135> command_names() {
    return {{
        // Application shell and runtime services
        {"device_platform_command", Mode::sync},
        {"device_display_name_command", Mode::sync},
        {"secure_local_store_clear", Mode::sync},
        {"secure_local_store_load", Mode::sync},
        {"secure_local_store_save", Mode::sync},
        {"cloud_api_url", Mode::sync},
        // Connector framework
        {"local_account_data_clear", Mode::async},
        {"connector_disconnect", Mode::async},
        {"connector_sync", Mode::async},
        {"connector_connect", Mode::async},
        {"connector_restore", Mode::async},
        {"connector_health", Mode::async},
        {"connector_settings_problem", Mode::async},
        {"connector_status", Mode::async},
        {"connector_list", Mode::sync},
        {"diagnostics_save_report", Mode::sync},
        {"connector_diagnostics", Mode::sync},
        {"oauth_broker_cancel", Mode::sync},
        {"oauth_broker_available", Mode::sync},
        {"web_login_settings_problem", Mode::sync},
        // Device trust and cloud token refresh
        {"web_login_cancel_challenge", Mode::sync},
        {"web_login_status", Mode::sync},
        {"web_login_create_challenge", Mode::sync},
        {"device_key_forget_command", Mode::sync},
        {"device_key_sign_command", Mode::sync},
        {"device_key_public_command", Mode::sync},
        {"platform_self_check", Mode::async},
        {"security_hardened_recovery_delete_key", Mode::async},
        {"security_hardened_recovery_key_exists", Mode::async},
        {"security_hardened_recovery_sign", Mode::async},
        {"security_hardened_recovery_get_or_create_key", Mode::async},
        {"security_recovery_delete_key", Mode::async},
        {"security_recovery_key_exists", Mode::sync},
        {"security_recovery_sign", Mode::async},
        {"security_recovery_get_or_create_key", Mode::async},
        {"security_request_authentication", Mode::async},
        {"security_check_auth_available", Mode::async},
        // YouTube connector
        {"youtube_cached_snapshot", Mode::sync},
        {"youtube_get_creator_analytics", Mode::async},
        {"youtube_get_subscription_activity", Mode::async},
        {"youtube_get_liked_videos", Mode::async},
        {"youtube_get_playlists", Mode::async},
        {"youtube_get_subscriptions", Mode::async},
        {"youtube_disconnect", Mode::async},
        {"youtube_sync", Mode::async},
        {"youtube_refresh_token", Mode::async},
        {"youtube_try_restore", Mode::async},
        {"youtube_reconnect_sync_to_cloud", Mode::async},
        {"youtube_login", Mode::async},
        // Facebook Pages connector
        {"facebook_messenger_send_reply", Mode::async},
        {"facebook_messenger_conversation_messages", Mode::async},
        {"facebook_messenger_sync_conversations", Mode::async},
        {"facebook_messenger_cached_conversations", Mode::sync},
        {"facebook_user_identity", Mode::async},
        {"facebook_messenger_capability", Mode::async},
        {"facebook_post_comments", Mode::async},
        {"facebook_cached_post_comments", Mode::sync},
        {"facebook_sync_account", Mode::async},
        {"facebook_accounts_snapshot", Mode::sync},
        {"facebook_sync_page", Mode::async},
        {"facebook_cached_secondary_pages", Mode::sync},
        {"facebook_cached_snapshot", Mode::sync},
        {"facebook_disconnect", Mode::async},
        {"facebook_sync", Mode::async},
        {"facebook_refresh_token", Mode::async},
        {"facebook_try_restore", Mode::async},
        {"facebook_login", Mode::async},
        // Instagram connector
        {"instagram_cached_snapshot", Mode::sync},
        {"instagram_disconnect", Mode::async},
        {"instagram_sync", Mode::async},
        {"instagram_refresh_token", Mode::async},
        {"instagram_try_restore", Mode::async},
        {"instagram_login", Mode::async},
        // Facebook profile connector
        {"facebook_personal_post_comments", Mode::async},
        {"facebook_personal_cached_post_comments", Mode::sync},
        {"facebook_personal_cached_snapshot", Mode::sync},
        {"facebook_personal_disconnect", Mode::async},
        {"facebook_personal_sync", Mode::async},
        {"facebook_personal_refresh_token", Mode::async},
        {"facebook_personal_try_restore", Mode::async},
        {"facebook_personal_login", Mode::async},
        {"facebook_personal_health", Mode::async},
        {"facebook_personal_settings_problem", Mode::async},
        // Threads connector
        {"threads_cached_snapshot", Mode::sync},
        {"threads_disconnect", Mode::async},
        {"threads_sync", Mode::async},
        {"threads_refresh_token", Mode::async},
        {"threads_try_restore", Mode::async},
        {"threads_login", Mode::async},
        // X connector
        {"x_cached_snapshot", Mode::sync},
        {"x_disconnect", Mode::async},
        {"x_sync", Mode::async},
        {"x_refresh_token", Mode::async},
        {"x_try_restore", Mode::async},
        {"x_login", Mode::async},
        // TikTok connector
        {"tiktok_cached_snapshot", Mode::sync},
        {"tiktok_disconnect", Mode::async},
        {"tiktok_sync", Mode::async},
        {"tiktok_refresh_token", Mode::async},
        {"tiktok_try_restore", Mode::async},
        {"tiktok_login", Mode::async},
        // Publishing
        {"tiktok_video_file_info", Mode::sync},
        {"tiktok_direct_post_cancel", Mode::sync},
        {"tiktok_direct_post_retry", Mode::sync},
        {"tiktok_direct_post_start", Mode::sync},
        {"tiktok_direct_post_list_jobs", Mode::sync},
        {"tiktok_direct_post_save_draft", Mode::sync},
        {"tiktok_direct_post_validate", Mode::sync},
        {"tiktok_publish_cancel", Mode::sync},
        {"tiktok_publish_retry", Mode::sync},
        {"tiktok_publish_start", Mode::sync},
        {"tiktok_publish_list_jobs", Mode::sync},
        {"tiktok_publish_save_draft", Mode::sync},
        {"tiktok_publish_creator_info", Mode::async},
        {"tiktok_publish_has_upload_scope", Mode::sync},
        {"tiktok_publish_has_scope", Mode::sync},
        {"tiktok_publish_validate", Mode::sync},
        {"create_ai_upload_master_media", Mode::async},
        {"publishing_upload_draft_media", Mode::async},
        {"publishing_cutover_flags", Mode::sync},
        // Spotify connector
        {"spotify_cached_snapshot", Mode::sync},
        {"spotify_disconnect", Mode::async},
        {"spotify_sync", Mode::async},
        {"spotify_refresh_token", Mode::async},
        {"spotify_try_restore", Mode::async},
        {"spotify_login", Mode::async},
        // Spotify for Artists reader
        {"spotify_artist_capture_shapes", Mode::async},
        {"spotify_artist_harvest", Mode::async},
        {"spotify_artist_session_disconnect", Mode::async},
        {"spotify_artist_session_status", Mode::async},
        {"spotify_artist_session_login", Mode::async},
        {"spotify_read_monthly_listeners", Mode::async},
        // Cloud identity migration
        {"cloud_pull_identities", Mode::async},
        {"cloud_upsert_account", Mode::async},
        {"migration_upload_credential", Mode::async},
    }};
}

inline constexpr std::array<CommandName, 135> kCommandNames = command_names();

// Bounds of the names' lengths: a call whose name lies outside them is refused without a search.
inline constexpr std::size_t kShortestCommandName = [] {
    std::size_t n = kCommandNames[0].name.size();
    for (const auto& c : kCommandNames)
        n = c.name.size() < n ? c.name.size() : n;
    return n;
}();
inline constexpr std::size_t kLongestCommandName = [] {
    std::size_t n = 0;
    for (const auto& c : kCommandNames)
        n = c.name.size() > n ? c.name.size() : n;
    return n;
}();

// Whether `name` is listed, and in which mode; for the compile-time checks below.
struct Listing {
    bool listed = false;
    Mode mode = Mode::sync;
};

consteval Listing listing(std::string_view name) {
    const std::array<CommandName, 135> names = command_names();
    for (const CommandName& entry : names) {
        if (entry.name == name)
            return {true, entry.mode};
    }
    return {};
}

namespace detail {
// Never defined as constexpr: reaching one of them while a name is checked stops the compile.
void command_name_not_listed();
void command_mode_differs();
}  // namespace detail

// A command name of mode M, checked against kCommandNames at compile time.
template <Mode M>
struct ListedName {
    std::string_view name;

    template <std::size_t N>
    consteval ListedName(const char (&text)[N]) : name(text, N - 1) {
        const Listing entry = listing(name);
        if (!entry.listed)
            detail::command_name_not_listed();
        else if (entry.mode != M)
            detail::command_mode_differs();
    }
};

using SyncName = ListedName<Mode::sync>;
using AsyncName = ListedName<Mode::async>;

}  // namespace brindlecove::commands
