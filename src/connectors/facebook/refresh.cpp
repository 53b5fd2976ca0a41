/*
 * Runs the full refresh for a signed-in user: checks the granted permissions, finds the managed
 * Pages directly or through the user's businesses, picks a target Page, saves the Page tokens,
 * syncs the Pages and answers the target's details. The candidate list drives the later steps,
 * from the stored tokens and ledger to the managed Page list and the syncs. Each write is tied to
 * the generation `started`, so one that ended stops the refresh with NotConnected, while a newer
 * sign-in leaves it answering from `read`, the copy built along the way.
 */
#include "connectors/facebook/refresh.hpp"

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "connectors/facebook/cache.hpp"
#include "connectors/facebook/flow.hpp"
#include "connectors/facebook/page_sync.hpp"
#include "connectors/facebook/pulled_pages.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/facebook/token_upkeep.hpp"
#include "connectors/facebook/user_store.hpp"
#include "connectors/facebook/views.hpp"
#include "support/text.hpp"

namespace brindlecove::connectors::facebook::flow {

using api::ManagedPage;
using types::FacebookError;
using types::FacebookErrorKind;
using types::FacebookKind;
using types::FacebookPageKind;
namespace messages = types::messages;

namespace {

constexpr std::string_view kShowList = "pages_show_list";
constexpr std::string_view kReadEngagement = "pages_read_engagement";
constexpr std::string_view kBusinessManagement = "business_management";

struct TargetPageConfig {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> username;

    // The environment is read anew on each call, and a variable views::env_nonempty gives no value
    // for counts as not set.
    static TargetPageConfig read() {
        return {views::env_nonempty("FACEBOOK_TARGET_PAGE_ID"),
                views::env_nonempty("FACEBOOK_TARGET_PAGE_NAME"),
                views::env_nonempty("FACEBOOK_TARGET_PAGE_USERNAME")};
    }
    bool any() const { return id || name || username; }
};

FacebookError refusal(FacebookKind kind, std::string message) {
    return {kind, std::move(message)};
}

// Answers a pointer into `candidates`, valid as long as that vector is neither changed nor
// destroyed; null when nothing matches.
template <class Match>
const ManagedPage* first_match(const std::vector<ManagedPage>& candidates, Match match) {
    for (const auto& page : candidates) {
        if (match(page))
            return &page;
    }
    return nullptr;
}

// The target by the settings' precedence; a setting that matches nothing passes on to the next.
const ManagedPage* choose_target(const std::vector<ManagedPage>& candidates,
                                 const TargetPageConfig& config) {
    // The id must match exactly, while username and name ignore ASCII case. With id "42" matching
    // no Page and username "shop", a Page with username "Shop" is chosen. A match may still lack a
    // usable token, which the caller has to check.
    if (config.id) {
        if (auto* page =
                first_match(candidates, [&](const ManagedPage& p) { return p.id == *config.id; }))
            return page;
    }
    if (config.username) {
        if (auto* page = first_match(candidates, [&](const ManagedPage& p) {
                return p.username &&
                       support::text::equals_ignore_ascii_case(*p.username, *config.username);
            }))
            return page;
    }
    if (config.name) {
        if (auto* page = first_match(candidates, [&](const ManagedPage& p) {
                return support::text::equals_ignore_ascii_case(p.name, *config.name);
            }))
            return page;
    }
    // The first usable Page is a default for when no setting is present. Once a setting exists but
    // matches nothing, the answer is null, so a mistyped target does not quietly become another
    // Page.
    if (!config.any())
        return first_match(candidates, &is_selectable);
    return nullptr;
}

// The candidates of the business route: the owned Pages of every business.
api::Result<std::vector<ManagedPage>> business_candidates(
    std::string_view user_token, const std::unordered_set<std::string>& granted,
    const support::http::ClientFactory& http) {
    // This permission is checked here and not with the others, because just the business route
    // needs it.
    if (!granted.contains(std::string(kBusinessManagement))) {
        return std::unexpected(refusal(
            FacebookErrorKind::PermissionMissing,
            fmt::format(fmt::runtime(messages::kMissingPermissionBusiness), kBusinessManagement)));
    }
    auto businesses = api::fetch_businesses(user_token, http);
    if (!businesses)
        return std::unexpected(std::move(businesses.error()));
    // One list per business, in the order of `businesses`. A failed read of one business fails the
    // whole route, so a partial list is never taken for the full one.
    std::vector<std::vector<ManagedPage>> owned;
    owned.reserve(businesses->size());
    for (const auto& business : *businesses) {
        auto pages = api::fetch_owned_pages(user_token, business.id, http);
        if (!pages)
            return std::unexpected(std::move(pages.error()));
        owned.push_back(std::move(*pages));
    }
    return resolve_business_owned_pages(*businesses, std::move(owned));
}

}  // namespace

bool is_selectable(const ManagedPage& page) {
    // Both are needed: a token that is more than whitespace, and at least one task on the Page.
    return !support::text::trim(page.access_token).empty() && !page.tasks.empty();
}

// Flattens the lists into one, keeping the first copy of a Page that several businesses own: [A,
// B] and [B, C] give A, B, C. No businesses and businesses without Pages are both NoManagedPages,
// told apart by the message.
api::Result<std::vector<ManagedPage>> resolve_business_owned_pages(
    const std::vector<api::BusinessSummary>& businesses,
    std::vector<std::vector<ManagedPage>> owned_pages) {
    if (businesses.empty())
        return std::unexpected(
            refusal(FacebookPageKind::NoManagedPages, std::string(messages::kNoBusinesses)));
    std::vector<ManagedPage> pages;
    std::unordered_set<std::string> seen;
    for (auto& list : owned_pages) {
        for (auto& page : list) {
            // insert copies the id into `seen` before the Page is moved, and its `second` is false
            // for an id already met.
            if (seen.insert(page.id).second)
                pages.push_back(std::move(page));
        }
    }
    if (pages.empty()) {
        // Names the businesses searched in the message, each in the form 'Shop' (id 7).
        std::vector<std::string> named;
        named.reserve(businesses.size());
        for (const auto& business : businesses)
            named.push_back(fmt::format("'{}' (id {})", business.name, business.id));
        return std::unexpected(refusal(FacebookPageKind::NoManagedPages,
                                       fmt::format(fmt::runtime(messages::kBusinessesOwnNothing),
                                                   businesses.size(), fmt::join(named, ", "))));
    }
    return pages;
}

// Best effort: failures of the ledger or of a single token are dropped, so one Page cannot hold up
// the others. Pages that are not selectable are left out of both.
void store_keyed_tokens_for_selectable_pages(const std::vector<ManagedPage>& candidates,
                                             const std::filesystem::path& data_dir) {
    std::vector<std::string> ids;
    for (const auto& page : candidates) {
        if (is_selectable(page))
            ids.push_back(page.id);
    }
    (void)pulled_pages::record_many(data_dir, ids);
    // Runs after the ledger is written, so a stop in between leaves an id without its token rather
    // than a token the ledger does not list.
    for (const auto& page : candidates) {
        if (is_selectable(page))
            (void)store::save_page_token_for(page.id, {page.id, page.access_token});
    }
}

namespace {

// The managed Page list reconciled: every record not among `summaries` marked revoked (none
// removed) and `summaries` made the managed Page list, read for `user` when it is known.
std::function<void(types::FacebookCache&)> reconcile_change(
    std::vector<types::FacebookPageSummary> summaries, std::optional<std::string> user) {
    // The change owns its data and moves it into the cache, so it may be applied once; a second
    // run would find no summaries and mark the remaining records revoked.
    return [summaries = std::move(summaries),
            user = std::move(user)](types::FacebookCache& cache) mutable {
        // Collected before `summaries` is moved away below. With cached records A, B, C and
        // summaries A, C, B becomes revoked; A and C keep their state until a sync sets it.
        std::unordered_set<std::string> managed;
        for (const auto& summary : summaries)
            managed.insert(summary.page_id);
        for (auto& [key, record] : cache.accounts) {
            if (!managed.contains(key))
                record.sync_state = types::SyncRevoked{};
        }
        cache.managed_pages = std::move(summaries);
        // An unknown user leaves the cached user_id as it was.
        if (user)
            cache.user_id = std::move(user);
    };
}

// Pairs the user Graph names for `user_token` while no pairing names one (a sign-in whose read
// of the user failed, or an install that never recorded one), in the generation `started`. A read
// that fails pairs nobody; the next refresh asks again. Answers the user, paired or read; none
// when neither is known.
std::optional<std::string> pair_user_not_read(std::uint64_t started, std::string_view user_token,
                                              const std::filesystem::path& data_dir,
                                              const support::http::ClientFactory& http) {
    // A known pairing answers at once and saves the Graph call.
    if (std::optional<std::string> paired = paired_user(data_dir))
        return paired;
    auto identity = api::fetch_user_identity(user_token, http);
    if (!identity)
        return std::nullopt;
    (void)write_in_generation(started, [&]() -> api::Result<void> {
        // The result of this write is dropped, so the user read is answered even when the pairing
        // was not saved.
        pair_user(data_dir, identity->id);
        return {};
    });
    return std::move(identity->id);
}

}  // namespace

api::Result<types::FacebookAccountDetails> full_refresh_and_cache_details(
    std::string_view user_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http, const support::Clock& clock) {
    // Binds the refresh to the generation current at the call; a flow that already holds one calls
    // full_refresh_in_generation with it.
    return full_refresh_in_generation(sign_in_generation().current(), user_token, data_dir, http,
                                      clock);
}

api::Result<types::FacebookAccountDetails> full_refresh_in_generation(
    std::uint64_t started, std::string_view user_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http, const support::Clock& clock) {
    // The user, while no pairing names one: the cloud's renewal then asks for that user.
    std::optional<std::string> user = pair_user_not_read(started, user_token, data_dir, http);

    // 1. Permissions.
    auto granted = api::fetch_granted_permissions(user_token, http);
    if (!granted)
        return std::unexpected(std::move(granted.error()));
    // The permissions are checked before the Pages are read, so a missing one is named in the
    // answer instead of showing up later as a failed or empty read.
    if (!granted->contains(std::string(kShowList)))
        return std::unexpected(
            refusal(FacebookErrorKind::PermissionMissing,
                    fmt::format(fmt::runtime(messages::kMissingPermissionDiscover), kShowList)));
    if (!granted->contains(std::string(kReadEngagement)))
        return std::unexpected(refusal(
            FacebookErrorKind::PermissionMissing,
            fmt::format(fmt::runtime(messages::kMissingPermissionMetrics), kReadEngagement)));

    // 2, 3. The direct route, else the business route.
    auto candidates = api::fetch_managed_pages(user_token, http);
    if (!candidates)
        return std::unexpected(std::move(candidates.error()));
    // Kept in a flag because `candidates` is replaced below, while the later messages still have
    // to name the route taken. An empty direct list leads to the business route; a failed direct
    // read does not.
    const bool business_route = candidates->empty();
    if (business_route) {
        candidates = business_candidates(user_token, *granted, http);
        if (!candidates)
            return std::unexpected(std::move(candidates.error()));
    }

    // 4, 5. The target.
    const TargetPageConfig config = TargetPageConfig::read();
    // `chosen` points into `candidates`, so the list must not change before the target is copied.
    const ManagedPage* chosen = choose_target(*candidates, config);
    if (!chosen) {
        return std::unexpected(refusal(
            FacebookPageKind::TargetPageNotFound,
            fmt::format(fmt::runtime(messages::kTargetNotFound),
                        business_route ? messages::kBusinessRoute : messages::kDirectRoute)));
    }
    const ManagedPage target = *chosen;
    // 6. A target named by a setting must be usable; no other candidate is tried.
    if (!is_selectable(target)) {
        return std::unexpected(
            refusal(FacebookPageKind::PageTokenUnavailable,
                    fmt::format(fmt::runtime(business_route ? messages::kTargetTokenUnusableBusiness
                                                            : messages::kTargetTokenUnusableDirect),
                                target.name, target.id)));
    }

    // 7, 8. The Page tokens, and with them the ledger, while the generation is current.
    if (auto saved = write_in_generation(
            started,
            [&]() -> api::Result<void> {
                // The target's token is saved first and decides the result: if that fails, neither
                // the ledger nor the per-Page tokens are touched and the refresh stops. The target
                // is selectable, so it is also among the tokens saved per Page.
                auto primary = store::save_page_token({target.id, target.access_token});
                if (primary)
                    store_keyed_tokens_for_selectable_pages(*candidates, data_dir);
                return primary;
            });
        !saved)
        return std::unexpected(std::move(saved.error()));

    // 9. The managed Page list; only a generation that ended stops the refresh here.
    types::FacebookCache read;
    // `read` gathers what this refresh has read, for the details at the end. The reconcile change
    // therefore gets a copy of the list, not the list itself.
    read.managed_pages.reserve(candidates->size());
    for (const auto& page : *candidates)
        read.managed_pages.push_back(page.to_summary());
    if (auto saved = update_cache_in_generation(
            started, data_dir, reconcile_change(read.managed_pages, std::move(user)));
        !saved && saved.error().kind == FacebookErrorKind::NotConnected)
        return std::unexpected(std::move(saved.error()));

    // 10, 11. The Page syncs, each with the token just read: the target's failure is the answer,
    // the others' are recorded.
    auto synced =
        sync_account_with_token(started, data_dir, target.id, target.access_token, http, clock);
    if (!synced)
        return std::unexpected(std::move(synced.error()));
    for (const auto& page : *candidates) {
        // The target is already synced, and a Page without a usable token has nothing to sync
        // with; it stays in the managed list, its record untouched here.
        if (page.id == target.id || !is_selectable(page))
            continue;
        auto other_synced =
            sync_account_with_token(started, data_dir, page.id, page.access_token, http, clock);
        // Other failures are already in that Page's record, so the loop goes on to the next one.
        // NotConnected means the sign-in is over and the remaining syncs would be pointless.
        if (!other_synced && other_synced.error().kind == FacebookErrorKind::NotConnected)
            return std::unexpected(std::move(other_synced.error()));
    }

    // 12. The target's newest conversations, read outside the lock; each one read replaces
    // only its own post's thread.
    auto conversations = read_recent_conversations(target.access_token, synced->posts, http, clock);
    // Any failed save ends the refresh here, unlike the managed list above, where just
    // NotConnected does.
    if (auto saved = update_cache_in_generation(started, data_dir,
                                                [&](types::FacebookCache& cache) {
                                                    merge_conversations(cache.post_comments,
                                                                        std::move(conversations));
                                                });
        !saved)
        return std::unexpected(std::move(saved.error()));

    // 13. The target's details, unless a disconnect has taken them meanwhile; what was read when a
    // newer sign-in has kept this refresh's writes out.
    read.accounts.insert_or_assign(target.id, std::move(*synced));
    // Gets `read` as well, now holding the target's record, so there is something to answer from
    // when the cache belongs to a newer sign-in.
    auto details = refreshed_details(started, data_dir, read, target.id);
    if (!details)
        return std::unexpected(std::move(details.error()));
    // The read worked but the target has no details, which is answered as an error of its own,
    // naming the Page.
    if (!*details) {
        return std::unexpected(types::other(
            fmt::format(fmt::runtime(messages::kTargetMissingFromCache), target.name, target.id)));
    }
    return std::move(**details);
}

}  // namespace brindlecove::connectors::facebook::flow
