#pragma once

// The full refresh with the user's token: the Page permissions checked, the Pages the user
// can act for discovered (directly, else through the business portfolios), the target Page
// chosen, the Page tokens stored, the managed Page list reconciled, every selectable Page
// synced, the conversations of the target's newest posts read, and the target's details
// answered. Every error ends the refresh at once; what the steps before stored stays.
//
// A candidate is selectable when its token, trimmed, is not empty and its task list is not
// empty; the token stored and used is the untrimmed text. The target is the first candidate
// whose id equals FACEBOOK_TARGET_PAGE_ID, else whose username equals
// FACEBOOK_TARGET_PAGE_USERNAME, else whose name equals FACEBOOK_TARGET_PAGE_NAME (ASCII
// letters without regard to case), each setting trimmed and read once per refresh; without any
// setting, the first selectable candidate.
//
// While no identity-map pairing names a user (a sign-in whose read of the user failed, or an
// install that never recorded one), the refresh first asks Graph who the token's user is and
// pairs that user; a failure of that read pairs nobody and does not end the refresh.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "connectors/facebook/api.hpp"
#include "connectors/facebook/types.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"

namespace brindlecove::connectors::facebook::flow {

api::Result<types::FacebookAccountDetails> full_refresh_and_cache_details(
    std::string_view user_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The full refresh as part of a flow that started in sign-in generation `started`: every write
// (Page tokens, ledger, cache) is made only while that generation is current. Once a newer sign-in
// has begun a generation the refresh writes nothing more (that sign-in's Page tokens and cache
// stay) and answers the target's details as it read them; once the generation has ended it writes
// nothing more and answers NotConnected.
api::Result<types::FacebookAccountDetails> full_refresh_in_generation(
    std::uint64_t started, std::string_view user_token, const std::filesystem::path& data_dir,
    const support::http::ClientFactory& http,
    const support::Clock& clock = support::system_clock());

// The owned Pages of every business in business order, each Page once (its first copy).
// NoManagedPages without businesses or when they own nothing.
api::Result<std::vector<api::ManagedPage>> resolve_business_owned_pages(
    const std::vector<api::BusinessSummary>& businesses,
    std::vector<std::vector<api::ManagedPage>> owned_pages);

// Records the selectable candidates in the Page ledger and stores each one's keyed token;
// failures are passed over.
void store_keyed_tokens_for_selectable_pages(const std::vector<api::ManagedPage>& candidates,
                                             const std::filesystem::path& data_dir);

// Whether the candidate's token and tasks make it usable.
bool is_selectable(const api::ManagedPage& page);

}  // namespace brindlecove::connectors::facebook::flow
