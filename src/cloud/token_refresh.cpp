/*
 * Asks the cloud to renew the tokens of the one account this desktop holds, and supplies the small
 * helpers that the renewal templates in the header call around that request. Control runs through
 * refresh_via_cloud in a fixed order: session and client, then the account as known locally, then
 * the accounts the cloud holds, then the POST that renews. Each step either yields a value or ends
 * the call with a CloudRefreshReason, which later decides whether a local renewal may follow and
 * which message the user reads. Nothing is saved here: the tokens go back to the caller, which
 * stores them under its own checks. Services, clock, secret store and lanes come from Seams, with
 * the process's own used for a null member.
 */
#include "cloud/token_refresh.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "connectors/framework/broker/broker.hpp"
#include "connectors/framework/cloud_client.hpp"
#include "runtime/cloud_config.hpp"
#include "runtime/logging/log.hpp"
#include "runtime/services.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace brindlecove::cloud::token_refresh {

namespace {

namespace fs = std::filesystem;
namespace http = support::http;
namespace json = support::json;
using connectors::framework::cloud_client::CloudClient;
using connectors::framework::cloud_client::CloudToken;
using connectors::framework::cloud_client::CloudTokens;
using connectors::framework::cloud_client::WorkspaceRow;
namespace cloud_client = connectors::framework::cloud_client;

constexpr std::string_view kTarget = "brindlecove_desktop_lib::migration::cloud_token_refresh";
constexpr std::string_view kEvent = "connector-local-token-refresh";
// Together with the provider key this names the item in the secret store, so it has to equal the
// account under which the connectors save their sets; otherwise delete_stored_tokens would remove
// a different item.
constexpr std::string_view kTokenAccount = "oauth_tokens";

// How much earlier than the cloud says a fresh access token counts as expired, and how long
// one without a readable expiry is taken to last.
constexpr std::int64_t kExpiryMargin = 60;
constexpr std::int64_t kAssumedLifetime = 300;

namespace log_messages {
constexpr std::string_view kCloudSaved = "token refresh succeeded through the cloud";
constexpr std::string_view kCloudSaveFailed = "cloud returned tokens but saving them failed";
constexpr std::string_view kOvertaken =
    "renewed tokens were not stored: the set they renew was replaced or removed "
    "meanwhile (a sign-in, a credential from the cloud, a disconnect)";
constexpr std::string_view kReconnect = "token refresh failed, reconnect required";
constexpr std::string_view kLocal =
    "cloud refresh unavailable, refreshing locally with the client secret from the environment";
constexpr std::string_view kNotReadYet =
    "no pairing, cache or answer of the provider names the stored set's account, the cloud is "
    "not asked to refresh any";
// Holds a placeholder for the emit error, so it goes through fmt before it is logged; the other
// messages here are logged as they stand.
constexpr std::string_view kEmitFailed = "could not signal the credential re-upload: {}";
}  // namespace log_messages

// ---- Talking to the cloud ----

CloudRefreshReason reason_for_status(int status) {
    // The choice matters beyond the log: Rejected and Unauthorized bar the local renewal in
    // local_fallback_allowed, while the others permit it. A 500 or a 429 therefore becomes
    // Unavailable and can still be followed by a renewal at the provider, but a 409 cannot.
    switch (status) {
        case 401:
        case 403:
            return CloudRefreshReason::Unauthorized;
        case 404:
            return CloudRefreshReason::NotFound;
        case 409:
            return CloudRefreshReason::Rejected;
        default:
            return CloudRefreshReason::Unavailable;
    }
}

// One request whose 2xx answer is read as `Record`. A status outside 2xx ends it with its
// reason; no answer, or a 2xx body that is not the record, is Unavailable.
template <class Record>
std::expected<Record, CloudRefreshReason> fetch(const CloudClient& cloud, http::Method method,
                                                std::string url,
                                                http::Body body = std::monostate{}) {
    auto answer = cloud.call(method, std::move(url), std::move(body));
    if (!answer) {
        // The status is consulted only for a refusal; a failure of any other kind is reported as
        // Unavailable without looking at it.
        if (answer.error().kind == cloud_client::Failure::Kind::Refused)
            return std::unexpected(reason_for_status(answer.error().status));
        return std::unexpected(CloudRefreshReason::Unavailable);
    }
    auto record = json::from_text<Record>(answer->body);
    if (!record)
        return std::unexpected(CloudRefreshReason::Unavailable);
    return std::move(*record);
}

// The distinct accounts of `provider` over every workspace, in the order first seen, of the
// identity type its pairing is of when the services name one (for facebook the user's own
// account, not its Pages or its personal profile).
std::expected<std::vector<std::string>, CloudRefreshReason> candidates(
    const CloudClient& cloud, std::string_view provider,
    std::optional<std::string_view> paired_identity_type) {
    // One failed request fails the whole listing. A partial list could lack this desktop's account
    // and make choose_account answer NotFound, although the workspace that holds it was merely not
    // read.
    auto workspaces = fetch<std::vector<WorkspaceRow>>(cloud, http::Method::Get,
                                                       cloud_client::workspaces_url(cloud.base()));
    if (!workspaces)
        return std::unexpected(workspaces.error());

    std::vector<std::string> accounts;
    for (const WorkspaceRow& workspace : *workspaces) {
        auto rows = fetch<std::vector<IdentityRow>>(
            cloud, http::Method::Get, cloud_client::identities_url(cloud.base(), workspace.id));
        if (!rows)
            return std::unexpected(rows.error());
        for (IdentityRow& row : *rows) {
            if (row.provider != provider)
                continue;
            // A row is dropped only when both types are known and differ. With the paired type
            // "account", a row of another type is skipped, but a row whose identityType is missing
            // or null still counts.
            if (paired_identity_type && row.identity_type &&
                *row.identity_type != *paired_identity_type)
                continue;
            // The same account can be listed in several workspaces; the search keeps its first
            // appearance and leaves the order unchanged.
            if (std::find(accounts.begin(), accounts.end(), row.provider_account_id) ==
                accounts.end()) {
                accounts.push_back(std::move(row.provider_account_id));
            }
        }
    }
    return accounts;
}

// The account whose set this desktop holds, as far as it can tell, before the cloud is asked
// anything: the recorded pairing; without one (an install from before pairings) the account the
// connector's cache names; without either, or while the pairing is not read yet (the empty
// pairing, whose cache is of no account yet), the account the stored set itself names when
// asked. None of these: NotReadYet, and the cloud is asked nothing.
std::expected<std::string, CloudRefreshReason> own_account(
    const fs::path& data_dir, std::string_view provider,
    const cloud::identity_map::CacheReaders& readers, const AccountOfSet& account_of_set) {
    // The answer has three useful states: an error (map refused), no value (no pairing recorded),
    // and a value that may be the empty id (signed in, account not read yet). The steps below
    // treat each differently, so absent and empty must not be merged.
    auto recorded = cloud::identity_map::lookup_checked(data_dir, provider);
    // A map the folder rule refuses is not "no pairing": the only candidate could be another
    // account. The refusal (the file, why, the command) is logged where it was read.
    if (!recorded)
        return std::unexpected(CloudRefreshReason::MapRefused);
    // A cache that cannot be read names nobody, and is no missing cache: what this desktop
    // holds cannot be told, so the cloud is asked for nothing.
    const auto cached = cloud::identity_map::cache_account_ids(data_dir, provider, readers);
    if (!cached)
        return std::unexpected(CloudRefreshReason::MapRefused);
    // The cache was examined first on purpose of the rule above: a refused cache ends the call
    // even when a usable pairing is recorded.
    if (*recorded && !(*recorded)->empty())
        return std::move(**recorded);
    // Only a missing pairing lets the cache speak. With an empty pairing the cache may still name
    // the account of the previous sign-in, and using it would fetch tokens of that other account.
    if (!*recorded && !cached->empty())
        return cached->front();
    // Comes last because the callback may ask the provider over the network, while the pairing and
    // the cache are local files. An empty name counts as no answer.
    if (account_of_set) {
        if (std::optional<std::string> named = account_of_set(); named && !named->empty())
            return std::move(*named);
    }
    runtime::logging::info(kTarget, log_messages::kNotReadYet, {{"provider", provider}});
    return std::unexpected(CloudRefreshReason::NotReadYet);
}

// `own` when the cloud holds it; no other of its identities stands in for it.
std::expected<std::string, CloudRefreshReason> choose_account(
    std::string own, const std::vector<std::string>& accounts) {
    // Ids are compared byte for byte, so the pairing has to be stored exactly as the cloud spells
    // it.
    if (std::find(accounts.begin(), accounts.end(), own) != accounts.end())
        return own;
    return std::unexpected(CloudRefreshReason::NotFound);
}

// Works out when the fresh access token is to count as expired. A cloud expiry of 1700000000 gives
// 1699999940. With no expiry, or one that does not parse, and now at 1000, the result is 1300. A
// negative clock reading is raised to 0 first, and the saturating arithmetic keeps extreme dates
// from overflowing.
std::int64_t expires_at(const std::optional<std::string>& iso, std::int64_t now) {
    if (iso) {
        if (auto parsed = support::time::parse_rfc3339(*iso))
            return support::time::saturating_sub(parsed->unix_seconds, kExpiryMargin);
    }
    return support::time::saturating_add(std::max<std::int64_t>(now, 0), kAssumedLifetime);
}

// The access token is required and its absence ends in NotFound. A missing refresh token is no
// failure: the member stays empty, and the connector's from_cloud, which is also given the stored
// set, decides what to do about it.
CloudResult tokens_from(const CloudTokens& answer, std::int64_t now) {
    const CloudToken* access = cloud_client::first_token(answer, "access");
    if (access == nullptr)
        return std::unexpected(CloudRefreshReason::NotFound);
    const CloudToken* refresh = cloud_client::first_token(answer, "refresh");

    CloudRefreshedTokens tokens;
    tokens.access_token = access->token;
    if (refresh != nullptr)
        tokens.refresh_token = refresh->token;
    tokens.expires_at = expires_at(access->expires_at_iso, now);
    return tokens;
}

// The services the seams name, else the process's (kept alive in `held`).
const runtime::Services& services_of(const Seams& seams,
                                     std::shared_ptr<const runtime::Services>& held) {
    // The returned reference is valid only while the seams' services or `held` live, so a caller
    // declares `held` in its own scope and keeps it as long as it uses the result.
    if (seams.services != nullptr)
        return *seams.services;
    held = runtime::services();
    return *held;
}

}  // namespace

std::string_view code(CloudRefreshReason reason) {
    switch (reason) {
        case CloudRefreshReason::NoSession:
            return "no_session";
        case CloudRefreshReason::NotFound:
            return "not_found";
        case CloudRefreshReason::NotReadYet:
            return "not_read_yet";
        case CloudRefreshReason::Rejected:
            return "rejected";
        case CloudRefreshReason::Unauthorized:
            return "unauthorized";
        case CloudRefreshReason::Unavailable:
            return "unavailable";
        case CloudRefreshReason::MapRefused:
            return "identity_map_refused";
    }
    // Every enumerator returns inside the switch; this line serves only a value outside them.
    // Leaving out a default label lets the compiler warn when a new reason is added without a
    // code.
    return "unavailable";
}

// These texts are fragments placed inside a sentence by reconnect_message, hence the lower-case
// start and no closing full stop.
std::string_view text(CloudRefreshReason reason) {
    switch (reason) {
        case CloudRefreshReason::NoSession:
            return "you are not signed in to Brindlecove on this device";
        case CloudRefreshReason::NotFound:
            return "the cloud does not hold this account yet";
        case CloudRefreshReason::NotReadYet:
            return "this computer has not read yet which account it is signed in to; sync once "
                   "to finish connecting";
        case CloudRefreshReason::Rejected:
            return "the provider no longer accepts the saved sign in";
        case CloudRefreshReason::Unauthorized:
            return "the cloud did not accept this device";
        case CloudRefreshReason::Unavailable:
            return "the cloud could not be reached";
        case CloudRefreshReason::MapRefused:
            return "this device's record of its accounts cannot be used; Diagnostics names the "
                   "file and the command that fixes it";
    }
    return "the cloud could not be reached";
}

std::string reconnect_message(std::string_view provider, CloudRefreshReason reason,
                              std::string_view service, bool expired) {
    // This case names the service and leaves out the reason's text, since its messages explain the
    // situation themselves. `expired` picks between advising a sync and advising a new sign-in,
    // because a sync cannot run with a set that is no longer usable.
    if (reason == CloudRefreshReason::NotReadYet) {
        return fmt::format(
            fmt::runtime(expired ? messages::kNotReadYetExpired : messages::kNotReadYet),
            service.empty() ? provider : service);
    }
    if (reason == CloudRefreshReason::MapRefused)
        return fmt::format(fmt::runtime(messages::kMapRefused), provider, text(reason));
    return fmt::format(fmt::runtime(messages::kReconnect), provider, text(reason));
}

// ---- Operations ----

CloudResult refresh_via_cloud(std::string_view provider, const http::ClientFactory& http,
                              const Seams& seams, const AccountOfSet& account_of_set,
                              const std::function<bool()>& wanted) {
    // An empty `wanted` means the renewal is always wanted; calling an empty std::function would
    // throw.
    const auto still_wanted = [&wanted] { return !wanted || wanted(); };
    std::shared_ptr<const runtime::Services> held;
    const runtime::Services& services = services_of(seams, held);
    const std::optional<fs::path>& data_dir = services.data_dir;
    if (!data_dir)
        return std::unexpected(CloudRefreshReason::NoSession);
    std::optional<std::string> base = runtime::cloud_config::cloud_api_url();
    if (!base)
        return std::unexpected(CloudRefreshReason::NoSession);
    std::optional<std::string> session =
        seams.store != nullptr
            ? connectors::framework::broker::cloud_session_token(*seams.store, *data_dir)
            : connectors::framework::broker::cloud_session_token(*data_dir);
    if (!session)
        return std::unexpected(CloudRefreshReason::NoSession);

    auto cloud =
        CloudClient::make(http, std::move(*base), std::move(*session), seams.request_timeout);
    if (!cloud)
        return std::unexpected(CloudRefreshReason::Unavailable);

    const cloud::identity_map::CacheReaders readers =
        seams.cache_readers != nullptr ? *seams.cache_readers : services.account_readers;
    // Settled before the first request to the cloud, so that an unknown account leaves the cloud
    // unasked.
    auto own = own_account(*data_dir, provider, readers, account_of_set);
    if (!own)
        return std::unexpected(own.error());
    // Learning the account may have taken a call to the provider, during which the flow can have
    // ended. The caller's renew checks `gone` again before it looks at the reason, so this
    // Unavailable does not start a local renewal there.
    if (!still_wanted())
        return std::unexpected(CloudRefreshReason::Unavailable);
    std::optional<std::string_view> paired_identity_type;
    if (const auto paired = services.paired_identity_types.find(provider);
        paired != services.paired_identity_types.end())
        paired_identity_type = paired->second;
    auto accounts = candidates(*cloud, provider, paired_identity_type);
    if (!accounts)
        return std::unexpected(accounts.error());
    auto account = choose_account(std::move(*own), *accounts);
    if (!account)
        return std::unexpected(account.error());
    // The listing can take many requests, so the question is put again before the POST, the step
    // that has the tokens renewed.
    if (!still_wanted())
        return std::unexpected(CloudRefreshReason::Unavailable);

    // The ordered object keeps the members as inserted, for example
    // {"provider":"spotify","providerAccountId":"31abc"}.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["provider"] = std::string(provider);
    body["providerAccountId"] = std::move(*account);
    auto answer = fetch<CloudTokens>(
        *cloud, http::Method::Post,
        fmt::format("{}/api/v1/platform-identities/refresh-tokens", cloud->base()),
        http::JsonBody{json::dump(body)});
    if (!answer)
        return std::unexpected(answer.error());
    // The clock is read after the answer has arrived, so an assumed lifetime runs from then and
    // not from the start of the requests.
    return tokens_from(*answer, detail::now_unix_seconds(seams));
}

// Called by renew once a locally renewed set is stored, so a failed emit costs only the signal and
// not the tokens.
void notify_local_refresh(std::string_view provider, const Seams& seams) {
    std::shared_ptr<const runtime::Services> held;
    const runtime::Services& services = services_of(seams, held);
    // Cloud token refresh holds the handle only when the data directory resolved at start-up.
    if (!services.app || !services.data_dir)
        return;
    const platform::AppHandle& app = services.app;
    if (auto sent = app->emit(kEvent, nlohmann::ordered_json(std::string(provider))); !sent) {
        runtime::logging::warn(kTarget,
                               fmt::format(fmt::runtime(log_messages::kEmitFailed), sent.error()),
                               {{"provider", provider}});
    }
}

namespace detail {

// The reasons about which account this is, or whether the cloud is reachable, do not stop a local
// renewal, since that works from the stored set itself. With the secret present, NotFound and
// MapRefused give true and Rejected gives false; without it every reason gives false.
bool local_fallback_allowed(CloudRefreshReason reason, bool local_secret_present) {
    return local_secret_present && reason != CloudRefreshReason::Rejected &&
           reason != CloudRefreshReason::Unauthorized;
}

void log_cloud_saved(std::string_view provider) {
    runtime::logging::info(kTarget, log_messages::kCloudSaved,
                           {{"provider", provider}, {"path", "cloud"}});
}

void log_cloud_save_failed(std::string_view provider) {
    runtime::logging::warn(kTarget, log_messages::kCloudSaveFailed,
                           {{"provider", provider}, {"path", "cloud"}});
}

// Logged as information, not as a warning: the newer set or the disconnect stands, and only the
// renewed set is dropped.
void log_renewal_overtaken(std::string_view provider, std::string_view path) {
    runtime::logging::info(kTarget, log_messages::kOvertaken,
                           {{"provider", provider}, {"path", path}});
}

void log_reconnect_required(std::string_view provider, CloudRefreshReason reason,
                            bool local_secret_present) {
    runtime::logging::warn(kTarget, log_messages::kReconnect,
                           {{"provider", provider},
                            {"path", "none"},
                            {"cloud_outcome", code(reason)},
                            {"local_secret_present", local_secret_present}});
}

std::string overtaken_message(std::string_view service) {
    return connectors::framework::token_upkeep::renewal_overtaken_message(service);
}

void log_local_fallback(std::string_view provider, CloudRefreshReason reason) {
    runtime::logging::info(
        kTarget, log_messages::kLocal,
        {{"provider", provider}, {"path", "local"}, {"cloud_outcome", code(reason)}});
}

// Removes whatever is stored at that moment without comparing it. forget_and_fail wraps the call
// in unless_replaced for this reason; a direct call could delete the set of a newer sign-in.
std::expected<void, runtime::secure_store::SecureStoreError> delete_stored_tokens(
    std::string_view provider, const Seams& seams) {
    return seams.secrets != nullptr ? seams.secrets->remove(provider, kTokenAccount)
                                    : runtime::secure_store::remove(provider, kTokenAccount);
}

// The expiry of a kept set, the expired flag of the reconnect message and the assumed lifetime are
// all measured with this clock, so a test that sets it moves them together.
std::int64_t now_unix_seconds(const Seams& seams) {
    return (seams.clock != nullptr ? *seams.clock : support::system_clock()).unix_seconds();
}

// refresh_cloud_first enters a lane through this object and renew looks the lane up again by
// provider, so both must be given the same seams; with different lanes the lock held would not
// cover the unsaved set being read.
Renewals& renewals(const Seams& seams) {
    return seams.renewals != nullptr ? *seams.renewals
                                     : connectors::framework::process_renewal_lanes();
}

}  // namespace detail

}  // namespace brindlecove::cloud::token_refresh
