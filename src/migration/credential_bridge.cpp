#include "migration/credential_bridge.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "connectors/facebook/flow.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/facebook/token_upkeep.hpp"
#include "connectors/facebook/user_store.hpp"
#include "connectors/facebook_personal/flow.hpp"
#include "connectors/facebook_personal/user_store.hpp"
#include "connectors/instagram/flow.hpp"
#include "connectors/instagram/store.hpp"
#include "connectors/spotify/flow.hpp"
#include "connectors/spotify/store.hpp"
#include "connectors/threads/flow.hpp"
#include "connectors/threads/store.hpp"
#include "connectors/tiktok/flow.hpp"
#include "connectors/tiktok/store.hpp"
#include "connectors/x/flow.hpp"
#include "connectors/x/store.hpp"
#include "connectors/youtube/endpoints.hpp"
#include "connectors/youtube/flow.hpp"
#include "connectors/youtube/store.hpp"

namespace brindlecove::migration {

namespace {

namespace connectors = brindlecove::connectors;

// Where one provider and identity type keep their credential.
enum class Source : std::uint8_t {
    X,
    TikTok,
    Spotify,
    Threads,
    Youtube,
    Instagram,
    FacebookAccount,
    FacebookProfile,
    FacebookPage,
};

std::optional<Source> source_for(std::string_view provider, std::string_view identity_type) {
    if (provider == "x")
        return Source::X;
    if (provider == "tiktok")
        return Source::TikTok;
    if (provider == "spotify")
        return Source::Spotify;
    if (provider == "threads")
        return Source::Threads;
    if (provider == "youtube")
        return Source::Youtube;
    if (provider == "instagram")
        return Source::Instagram;
    if (provider == "facebook") {
        if (identity_type == "account")
            return Source::FacebookAccount;
        if (identity_type == "personal_profile")
            return Source::FacebookProfile;
        if (identity_type == "page")
            return Source::FacebookPage;
    }
    return std::nullopt;
}

constexpr std::string_view kXScope = "tweet.read users.read offline.access";
constexpr std::string_view kTikTokScope =
    "user.info.basic,user.info.profile,user.info.stats,video.list,video.upload,video.publish";
constexpr std::string_view kThreadsScope = "threads_basic";
constexpr std::string_view kInstagramScope =
    "public_profile,pages_show_list,instagram_basic,pages_read_engagement,business_management,"
    "instagram_content_publish";

MigrationClientError other(std::string message) {
    return {MigrationClientErrorKind::Other, std::move(message)};
}

template <class Set>
constexpr bool kKeepsRefreshToken = requires(Set set) {
    set.refresh_token;
};

template <class Set, class E>
LoadResult loaded(std::expected<std::optional<Set>, E> stored) {
    if (!stored)
        return std::unexpected(other(std::move(stored.error().message)));
    if (!*stored)
        return std::optional<LoadedCredential>{};
    Set& set = **stored;
    LoadedCredential credential;
    credential.expiry = set.expires_at;
    credential.access_token = std::move(set.access_token);
    if constexpr (kKeepsRefreshToken<Set>)
        credential.refresh_token = std::move(set.refresh_token);
    return credential;
}

template <class E>
LoadResult loaded_page(
    std::expected<std::optional<connectors::facebook::types::FacebookPageToken>, E> stored) {
    if (!stored)
        return std::unexpected(other(std::move(stored.error().message)));
    if (!*stored)
        return std::optional<LoadedCredential>{};
    return LoadedCredential{std::nullopt, std::move((*stored)->access_token), std::nullopt};
}

template <class Set>
Set set_from(const PulledToken& token, std::string_view scope) {
    Set set;
    set.access_token = token.access_token;
    set.expires_at = token.access_expiry.value_or(0);
    set.scope = std::string(scope);
    if constexpr (kKeepsRefreshToken<Set>)
        set.refresh_token = token.refresh_token;
    return set;
}

template <class E>
std::expected<void, MigrationClientError> saved(std::expected<void, E> result) {
    if (!result)
        return std::unexpected(other(std::move(result.error().message)));
    return {};
}

bool usable_page_id(std::string_view page_id) {
    return !page_id.empty() && std::none_of(page_id.begin(), page_id.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

std::expected<void, MigrationClientError> save_page(std::string_view page_id,
                                                    const PulledToken& token) {
    namespace store = connectors::facebook::store;
    if (!usable_page_id(page_id))
        return std::unexpected(other(std::string(messages::kBadPageId)));
    const connectors::facebook::types::FacebookPageToken page{std::string(page_id),
                                                              token.access_token};
    if (auto written = saved(store::save_page_token_for(page_id, page)); !written)
        return written;
    auto primary = store::load_page_token();
    if (!primary)
        return std::unexpected(other(std::move(primary.error().message)));
    if (*primary)
        return {};
    return saved(store::save_page_token(page));
}

}  // namespace

std::string_view kind_name(MigrationClientErrorKind kind) {
    switch (kind) {
        case MigrationClientErrorKind::UnknownCredentialSource:
            return "UnknownCredentialSource";
        case MigrationClientErrorKind::Network:
            return "Network";
        case MigrationClientErrorKind::Rejected:
            return "Rejected";
        case MigrationClientErrorKind::Other:
            return "Other";
    }
    return "Other";
}

void to_json(nlohmann::ordered_json& out, const MigrationClientError& error) {
    out = nlohmann::ordered_json::object();
    out["kind"] = std::string(kind_name(error.kind));
    out["message"] = error.message;
}

MigrationClientError internal_task_error(std::string_view failure) {
    return other(fmt::format("internal task error: {}", failure));
}

std::optional<std::string> scope_for(std::string_view provider, std::string_view identity_type) {
    const auto source = source_for(provider, identity_type);
    if (!source)
        return std::nullopt;
    switch (*source) {
        case Source::X:
            return std::string(kXScope);
        case Source::TikTok:
            return std::string(kTikTokScope);
        case Source::Spotify:
            return std::string();
        case Source::Threads:
            return std::string(kThreadsScope);
        case Source::Youtube:
            return std::string(connectors::youtube::endpoints::kDefaultScope);
        case Source::Instagram:
            return std::string(kInstagramScope);
        case Source::FacebookAccount:
            return connectors::facebook::flow::requested_scope();
        case Source::FacebookProfile:
            return connectors::facebook_personal::flow::requested_scope();
        case Source::FacebookPage:
            return std::nullopt;
    }
    return std::nullopt;
}

LoadResult load_credential(std::string_view provider, std::string_view identity_type) {
    const auto source = source_for(provider, identity_type);
    if (!source) {
        return std::unexpected(MigrationClientError{
            MigrationClientErrorKind::UnknownCredentialSource,
            fmt::format(fmt::runtime(messages::kNoSource), provider, identity_type)});
    }
    switch (*source) {
        case Source::X:
            return loaded(connectors::x::store::load_tokens());
        case Source::TikTok:
            return loaded(connectors::tiktok::store::load_tokens());
        case Source::Spotify:
            return loaded(connectors::spotify::store::load_tokens());
        case Source::Threads:
            return loaded(connectors::threads::store::load_tokens());
        case Source::Youtube:
            return loaded(connectors::youtube::store::load_tokens());
        case Source::Instagram:
            return loaded(connectors::instagram::store::load_tokens());
        case Source::FacebookAccount:
            return loaded(connectors::facebook::user_store::load_tokens());
        case Source::FacebookProfile:
            return loaded(connectors::facebook_personal::user_store::load_tokens());
        case Source::FacebookPage:
            return loaded_page(connectors::facebook::store::load_page_token());
    }
    return std::optional<LoadedCredential>{};
}

LoadResult load_credential_for(std::string_view provider, std::string_view identity_type,
                               std::string_view account_id) {
    if (source_for(provider, identity_type) == Source::FacebookPage)
        return loaded_page(connectors::facebook::store::load_page_token_for(account_id));
    return load_credential(provider, identity_type);
}

std::expected<void, MigrationClientError> save_credential(std::string_view provider,
                                                          std::string_view identity_type,
                                                          std::string_view account_id,
                                                          const PulledToken& token) {
    const auto source = source_for(provider, identity_type);
    if (!source) {
        return std::unexpected(MigrationClientError{
            MigrationClientErrorKind::UnknownCredentialSource,
            fmt::format(fmt::runtime(messages::kNoSink), provider, identity_type)});
    }
    const std::string scope = scope_for(provider, identity_type).value_or(std::string());
    switch (*source) {
        case Source::X:
            return saved(connectors::x::store::save_tokens(
                set_from<connectors::x::types::XTokenSet>(token, scope)));
        case Source::TikTok:
            return saved(connectors::tiktok::store::save_tokens(
                set_from<connectors::tiktok::types::TikTokTokenSet>(token, scope)));
        case Source::Spotify:
            return saved(connectors::spotify::store::save_tokens(
                set_from<connectors::spotify::types::SpotifyTokenSet>(token, scope)));
        case Source::Threads:
            return saved(connectors::threads::store::save_tokens(
                set_from<connectors::threads::types::ThreadsTokenSet>(token, scope)));
        case Source::Youtube:
            return saved(connectors::youtube::store::save_tokens(
                set_from<connectors::youtube::types::TokenSet>(token, scope)));
        case Source::Instagram:
            return saved(connectors::instagram::store::save_tokens(
                set_from<connectors::instagram::types::InstagramTokenSet>(token, scope)));
        case Source::FacebookAccount:
            return saved(connectors::facebook::user_store::save_tokens(
                set_from<connectors::facebook::types::FacebookTokenSet>(token, scope)));
        case Source::FacebookProfile:
            return saved(connectors::facebook_personal::user_store::save_tokens(
                set_from<connectors::facebook_personal::types::FacebookPersonalTokenSet>(token,
                                                                                         scope)));
        case Source::FacebookPage:
            return save_page(account_id, token);
    }
    return {};
}

connectors::framework::SessionGeneration* connector_session(std::string_view provider,
                                                            std::string_view identity_type) {
    const auto source = source_for(provider, identity_type);
    if (!source)
        return nullptr;
    switch (*source) {
        case Source::X:
            return &connectors::x::flow::session_generation();
        case Source::TikTok:
            return &connectors::tiktok::flow::session_generation();
        case Source::Spotify:
            return &connectors::spotify::flow::session_generation();
        case Source::Threads:
            return &connectors::threads::flow::session_generation();
        case Source::Youtube:
            return &connectors::youtube::flow::session_generation();
        case Source::Instagram:
            return &connectors::instagram::flow::session_generation();
        case Source::FacebookAccount:
        case Source::FacebookPage:
            return &connectors::facebook::flow::session_generation();
        case Source::FacebookProfile:
            return &connectors::facebook_personal::flow::session_generation();
    }
    return nullptr;
}

}  // namespace brindlecove::migration
