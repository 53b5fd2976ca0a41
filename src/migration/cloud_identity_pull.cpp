#include "migration/cloud_identity_pull.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cloud/identity_map.hpp"
#include "connectors/facebook/pulled_pages.hpp"
#include "connectors/facebook/registration.hpp"
#include "connectors/facebook/store.hpp"
#include "connectors/framework/broker/broker.hpp"
#include "connectors/framework/cloud_client.hpp"
#include "migration/cloud_answers.hpp"
#include "runtime/cloud_config.hpp"
#include "runtime/logging/log.hpp"
#include "runtime/services.hpp"

namespace brindlecove::migration::cloud_identity_pull {

namespace {

namespace fs = std::filesystem;
namespace http = support::http;
namespace json = support::json;
namespace cloud_client = connectors::framework::cloud_client;
using cloud_client::CloudClient;
using cloud_client::IdentityRow;
using cloud_client::WorkspaceRow;

constexpr std::string_view kTarget = "brindlecove_desktop_lib::migration::cloud_identity_pull";

namespace log_messages {
constexpr std::string_view kUsableLocal =
    "identity pull: usable local credential, nothing to download";
constexpr std::string_view kPairedExpired =
    "identity pull: expired local credential of the paired account, left to the refresh";
constexpr std::string_view kDownloadFailed =
    "identity pull: a cloud identity could not be downloaded";
constexpr std::string_view kSessionChanged =
    "identity pull: the session changed while pulling, nothing more is saved";
constexpr std::string_view kKeptExpired =
    "identity pull: expired local credential kept, no better cloud credential";
constexpr std::string_view kCleared =
    "identity pull: local account data was cleared while pulling, nothing more is saved";
constexpr std::string_view kSignedIn =
    "identity pull: the account was signed in on this desktop while pulling, nothing more is "
    "saved";
constexpr std::string_view kPulled =
    "identity pull: another pull brought the account from the cloud meanwhile, nothing more is "
    "saved";
constexpr std::string_view kDisconnected =
    "identity pull: the account was disconnected on this desktop while pulling, nothing more is "
    "saved";
constexpr std::string_view kSaved = "identity pull: credential saved";
constexpr std::string_view kFreshStartFailed =
    "identity pull: what the connector kept of another account could not be removed";
constexpr std::string_view kWriteFailed =
    "identity pull: credential could not be written to the keychain";
constexpr std::string_view kNoLive = "identity pull: no live cloud credential for this slot";
constexpr std::string_view kUnreadable =
    "identity pull: the keyring could not be read, the slot is left as it is";
constexpr std::string_view kFinished = "identity pull finished";
}  // namespace log_messages

// A Facebook Page's slot and ledger are the pull's own: its token belongs to the account of the
// Facebook connector's user set.
constexpr std::string_view kFacebook = connectors::facebook::kProvider;
constexpr std::string_view kPage = connectors::facebook::kPageIdentityType;
constexpr std::string_view kAccount = connectors::facebook::kUserIdentityType;

namespace registration = connectors::framework::registration;

// Whether the facet of a connector the cloud pulls names `provider`.
bool pulled_provider(Registrations registrations, std::string_view provider) {
    return std::any_of(registrations.begin(), registrations.end(),
                       [&](const registration::Registration& connector) {
                           return connector.cloud.pulled && connector.cloud.provider == provider;
                       });
}

// The pulled connector that keeps the credential of `provider` and `identity_type`; none when
// no connector the cloud pulls keeps it.
std::optional<registration::CloudCredential> pulled_credential(Registrations registrations,
                                                               std::string_view provider,
                                                               std::string_view identity_type) {
    auto found = registration::cloud_credential(registrations, provider, identity_type);
    if (!found || !found->registration->cloud.pulled)
        return std::nullopt;
    return found;
}

// One collected identity in its slot, with its effective identity type.
struct Entry {
    const IdentityRow* row = nullptr;
    std::string identity_type;
};

struct Slot {
    std::string key;
    std::vector<Entry> entries;

    const IdentityRow& first() const { return *entries.front().row; }
    const std::string& identity_type() const { return entries.front().identity_type; }
    bool is_page() const { return first().provider == kFacebook && identity_type() == kPage; }
};

struct Candidate {
    const Entry* entry = nullptr;
    PulledToken token;
};

// What the keyring holds for a slot; Unreadable when it could not be read (locked,
// unreachable), which says nothing about what is stored.
enum class LocalState : std::uint8_t { None, Usable, Expired, Unreadable };

PulledIdentity identity_ref(const Entry& entry) {
    return {entry.row->provider, entry.identity_type, entry.row->provider_account_id};
}

void fail(CloudIdentityPullReport& report, const IdentityRow& row, std::string_view identity_type,
          std::string_view reason) {
    report.failed.push_back({row.provider, std::string(identity_type), std::string(reason)});
}

// A list answer of the cloud; the failure's text when no answer arrived (the client's), the
// status is 400 or above (the cloud's refusal), or the body is not a `Record`.
template <class Record>
std::expected<Record, std::string> list(const CloudClient& cloud, std::string url) {
    auto answer = cloud.send(http::Method::Get, std::move(url));
    if (!answer)
        return std::unexpected(std::move(answer.error().message));
    if (answer->response.status >= 400)
        return std::unexpected(cloud_client::refused_message(answer->response));
    auto record = json::from_text<Record>(answer->response.body);
    if (!record)
        return std::unexpected(
            std::string("Brindlecove Cloud answered something this computer cannot read"));
    return std::move(*record);
}

// The identities of every workspace, in answer order, each `id` once (its first listing).
// A workspace whose list fails, or lists an identity without an id, is passed over.
std::vector<IdentityRow> collect(const CloudClient& cloud,
                                 const std::vector<WorkspaceRow>& spaces) {
    std::vector<IdentityRow> rows;
    std::set<std::string, std::less<>> seen;
    for (const WorkspaceRow& workspace : spaces) {
        auto listed = list<std::vector<IdentityRow>>(
            cloud, cloud_client::identities_url(cloud.base(), workspace.id));
        if (!listed || std::any_of(listed->begin(), listed->end(),
                                   [](const IdentityRow& row) { return !row.id; }))
            continue;
        for (IdentityRow& row : *listed) {
            if (seen.insert(*row.id).second)
                rows.push_back(std::move(row));
        }
    }
    return rows;
}

// The slots of the collected rows, in order of their first entry; rows that cannot be pulled
// go to `failed` here.
std::vector<Slot> slots_of(Registrations registrations, const std::vector<IdentityRow>& rows,
                           CloudIdentityPullReport& report) {
    std::vector<Slot> slots;
    std::map<std::string, std::size_t, std::less<>> index;
    for (const IdentityRow& row : rows) {
        if (!pulled_provider(registrations, row.provider))
            continue;
        std::string type;
        if (row.identity_type) {
            type = *row.identity_type;
        } else if (row.provider == kFacebook) {
            type = std::string(kAccount);
        } else {
            fail(report, row, "unknown", reasons::kMissingIdentityType);
            continue;
        }
        if (!pulled_credential(registrations, row.provider, type)) {
            fail(report, row, type, reasons::kUnsupportedIdentityType);
            continue;
        }
        std::string key = row.provider == kFacebook && type == kPage
                              ? fmt::format("{}:{}:{}", kFacebook, kPage, row.provider_account_id)
                              : fmt::format("{}:{}", row.provider, type);
        auto [found, added] = index.try_emplace(key, slots.size());
        if (added)
            slots.push_back(Slot{std::move(key), {}});
        slots[found->second].entries.push_back(Entry{&row, std::move(type)});
    }
    return slots;
}

// One identity's tokens, or the reason it has none.
std::expected<PulledToken, std::string_view> download(const CloudClient& cloud,
                                                      const IdentityRow& row) {
    auto answer = cloud.call(http::Method::Get, cloud_client::tokens_url(cloud.base(), *row.id));
    if (!answer) {
        switch (answer.error().kind) {
            case cloud_client::Failure::Kind::NoAnswer:
                return std::unexpected(reasons::kNetworkError);
            case cloud_client::Failure::Kind::Refused:
                return std::unexpected(answer.error().status == 403 ? reasons::kDeviceNotVerified
                                                                    : reasons::kDownloadRejected);
            case cloud_client::Failure::Kind::Unreadable:
                return std::unexpected(reasons::kBadResponse);
        }
    }
    auto token = cloud_answers::pulled_token(answer->body);
    if (!token) {
        return std::unexpected(token.error() == cloud_answers::DownloadProblem::NoAccessToken
                                   ? reasons::kNoAccessToken
                                   : reasons::kBadResponse);
    }
    return std::move(*token);
}

// An access token without expiry ranks below every known expiry.
bool ranks_higher(const PulledToken& a, const PulledToken& b) {
    return a.access_expiry && (!b.access_expiry || *a.access_expiry > *b.access_expiry);
}

using connectors::framework::SignInGeneration;

// The generation of every connector the pull may store into, as the pull started; each moves on
// with the generations the pull itself begins.
using Generations = std::map<SignInGeneration*, std::uint64_t>;

Generations note_generations(Registrations registrations) {
    Generations generations;
    for (const auto& connector : registrations) {
        if (connector.cloud.pulled && connector.cloud.sign_in_generation)
            generations.try_emplace(&connector.cloud.sign_in_generation());
    }
    for (auto& [connector, started] : generations)
        started = connector->current();
    return generations;
}

// The registration of the connector that keeps the slot's set; none for a Facebook Page, whose
// token belongs to the account the user set of the Facebook connector speaks for.
const registration::Registration* owner(Registrations registrations, const Slot& slot) {
    if (slot.is_page())
        return nullptr;
    const auto found =
        pulled_credential(registrations, slot.first().provider, slot.identity_type());
    return found ? found->registration : nullptr;
}

// A Facebook user set may start the connector from nothing, which removes every Page token: the
// user slot goes before the Page slots of the same pull, so that it removes none of theirs.
// Whether the identity map's pairing of `provider` speaks for `identity_type`: the provider's
// facet is paired, of that identity type or of every one.
bool paired_identity(Registrations registrations, std::string_view provider,
                     std::string_view identity_type) {
    return std::any_of(
        registrations.begin(), registrations.end(),
        [&](const registration::Registration& connector) {
            const auto& cloud = connector.cloud;
            return cloud.paired && cloud.provider == provider &&
                   (!cloud.paired_identity_type || *cloud.paired_identity_type == identity_type);
        });
}

void user_before_pages(std::vector<Slot>& slots) {
    const auto is_page = [](const Slot& slot) { return slot.is_page(); };
    const auto first_page = std::find_if(slots.begin(), slots.end(), is_page);
    const auto user = std::find_if(first_page, slots.end(), [](const Slot& slot) {
        return slot.first().provider == kFacebook && slot.identity_type() == kAccount;
    });
    if (user != slots.end())
        std::rotate(first_page, user, std::next(user));
}

class Pull {
  public:
    Pull(Registrations registrations, const fs::path& data_dir, const CloudClient& cloud,
         std::string session, std::int64_t now, std::uint64_t started, Generations& generations,
         CloudIdentityPullReport& report)
        : registrations_(registrations),
          data_dir_(data_dir),
          cloud_(cloud),
          session_(std::move(session)),
          now_(now),
          started_(started),
          generations_(generations),
          report_(report) {}

    // Handles one slot; false when the pull must stop.
    bool run(const Slot& slot) {
        const IdentityRow& first = slot.first();
        // The connector's generation as the pull started: a sign-in, a disconnect or the clearing
        // since keeps the slot as it leaves it.
        SignInGeneration* connector =
            connector_generation(registrations_, first.provider, slot.identity_type());
        const auto noted = generations_.find(connector);
        if (noted == generations_.end()) {
            for (const Entry& entry : slot.entries)
                fail(report_, *entry.row, entry.identity_type, reasons::kUnsupportedIdentityType);
            return true;
        }
        std::uint64_t& generation = noted->second;
        if (!cloud::identity_map::pairing_generation().write_if_current(started_, [] {}))
            return cleared(slot);
        if (const auto outcome = connector->write_in_generation(generation, [] {});
            outcome != SignInGeneration::Outcome::written) {
            skip_all(slot.entries);
            return overtaken(slot, outcome, *connector, generation);
        }
        const LocalState local = local_state(slot);
        const std::optional<std::string> paired = pairing(slot);

        if (local == LocalState::Unreadable) {
            for (const Entry& entry : slot.entries)
                fail(report_, *entry.row, entry.identity_type, unreadable_reason_);
            runtime::logging::warn(kTarget, log_messages::kUnreadable,
                                   {{"slot", slot.key}, {"reason", unreadable_reason_}});
            return true;
        }

        if (local == LocalState::Usable) {
            skip_all(slot.entries);
            runtime::logging::info(kTarget, log_messages::kUsableLocal, {{"slot", slot.key}});
            return true;
        }
        if (local == LocalState::Expired && slot.entries.size() == 1 && paired &&
            *paired == first.provider_account_id) {
            skip_all(slot.entries);
            runtime::logging::info(kTarget, log_messages::kPairedExpired, {{"slot", slot.key}});
            return true;
        }

        std::vector<Candidate> candidates;
        for (const Entry& entry : slot.entries) {
            auto token = download(cloud_, *entry.row);
            if (!token) {
                runtime::logging::warn(kTarget, log_messages::kDownloadFailed,
                                       {{"slot", slot.key}, {"reason", token.error()}});
                fail(report_, *entry.row, entry.identity_type, token.error());
                continue;
            }
            candidates.push_back(Candidate{&entry, std::move(*token)});
        }

        const auto current = connectors::framework::broker::cloud_session_token(data_dir_);
        if (!current || *current != session_) {
            runtime::logging::warn(kTarget, log_messages::kSessionChanged, {{"slot", slot.key}});
            report_.skipped_reason = std::string(reasons::kSessionChanged);
            return false;
        }

        const Candidate* best = nullptr;
        for (const Candidate& candidate : candidates) {
            if (is_live(candidate.token, now_) &&
                (best == nullptr || ranks_higher(candidate.token, best->token)))
                best = &candidate;
        }

        if (local == LocalState::Expired && !replaces_expired(best, candidates, paired)) {
            for (const Candidate& candidate : candidates)
                report_.skipped_existing.push_back(identity_ref(*candidate.entry));
            runtime::logging::info(kTarget, log_messages::kKeptExpired, {{"slot", slot.key}});
            return true;
        }

        for (const Candidate& candidate : candidates) {
            if (&candidate == best) {
                if (!write(slot, candidate, local == LocalState::Expired, *connector, generation))
                    return false;
            } else if (best != nullptr)
                report_.skipped_existing.push_back(identity_ref(*candidate.entry));
            else
                fail(report_, *candidate.entry->row, candidate.entry->identity_type,
                     reasons::kExpiredToken);
        }
        if (best == nullptr) {
            runtime::logging::warn(kTarget, log_messages::kNoLive,
                                   {{"slot", slot.key}, {"candidates", candidates.size()}});
        }
        return true;
    }

  private:
    LocalState local_state(const Slot& slot) {
        if (slot.is_page()) {
            auto stored =
                connectors::facebook::store::load_page_token_for(slot.first().provider_account_id);
            if (!stored)
                return unreadable(stored.error().locked);
            return *stored ? LocalState::Usable : LocalState::None;
        }
        auto loaded = load_credential(registrations_, slot.first().provider, slot.identity_type());
        if (!loaded) {
            // A pair the bridge does not serve has nothing stored to keep.
            if (loaded.error().kind == MigrationClientErrorKind::UnknownCredentialSource)
                return LocalState::None;
            return unreadable(loaded.error().locked);
        }
        if (!*loaded)
            return LocalState::None;
        const auto& expiry = (*loaded)->expiry;
        return expiry && *expiry <= now_ ? LocalState::Expired : LocalState::Usable;
    }

    // A read of the keyring that failed: the slot is left as it is, and the reason says
    // whether the keyring is locked.
    LocalState unreadable(bool locked) {
        unreadable_reason_ = locked ? reasons::kKeyringLocked : reasons::kKeyringUnreadable;
        return LocalState::Unreadable;
    }

    // The paired account, for the slots the identity map speaks for.
    std::optional<std::string> pairing(const Slot& slot) const {
        if (!paired_identity(registrations_, slot.first().provider, slot.identity_type()))
            return std::nullopt;
        return cloud::identity_map::lookup(data_dir_, slot.first().provider);
    }

    // Whether the best candidate replaces the expired local credential.
    bool replaces_expired(const Candidate* best, const std::vector<Candidate>& candidates,
                          const std::optional<std::string>& paired) const {
        if (best == nullptr || !best->token.access_expiry || *best->token.access_expiry <= now_)
            return false;
        if (!paired)
            return true;
        const bool paired_live =
            std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& candidate) {
                return candidate.entry->row->provider_account_id == *paired &&
                       is_live(candidate.token, now_);
            });
        return best->entry->row->provider_account_id != *paired && !paired_live;
    }

    // Stores the credential with its pairing or ledger entry, as a new generation of `connector`
    // begun from `generation`; false when the pull must stop: local account data was cleared, or
    // the connector was signed in or disconnected, since the pull started or since `generation`.
    bool write(const Slot& slot, const Candidate& best, bool replaced_expired_local,
               SignInGeneration& connector, std::uint64_t& generation) {
        using Outcome = SignInGeneration::Outcome;
        using Begun = SignInGeneration::Begun;
        const IdentityRow& row = *best.entry->row;
        const std::string& type = best.entry->identity_type;
        const auto* registration = owner(registrations_, slot);
        bool written = false;
        bool forgotten = true;
        std::function<void()> wait_for_runs;
        Outcome in_connector = Outcome::written;
        const bool in_generation =
            cloud::identity_map::pairing_generation().write_if_current(started_, [&] {
                in_connector = connector.begin_generation(
                    generation,
                    [&] {
                        // A set of another account than the one the connector's state
                        // belongs to ends, once it is stored, what the old account had
                        // running, and starts the connector from nothing in this step; one
                        // that cannot be stored changes nothing that runs.
                        const bool another =
                            registration != nullptr &&
                            !belongs_to_state(slot, *registration, row.provider_account_id);
                        written = save_credential(registrations_, row.provider, type,
                                                  row.provider_account_id, best.token)
                                      .has_value();
                        if (!written)
                            return false;
                        if (another && registration->end_runs)
                            wait_for_runs = registration->end_runs();
                        if (another && registration->forget_account)
                            forgotten = registration->forget_account(data_dir_).has_value();
                        if (paired_identity(registrations_, row.provider, type)) {
                            cloud::identity_map::record(data_dir_, row.provider,
                                                        row.provider_account_id);
                        } else if (type == kPage) {
                            written = connectors::facebook::pulled_pages::record(
                                          data_dir_, row.provider_account_id)
                                          .has_value();
                        }
                        return true;
                    },
                    Begun::cloud);
            });
        if (wait_for_runs)
            wait_for_runs();
        if (!in_generation)
            return cleared(slot);
        if (in_connector != Outcome::written) {
            report_.skipped_existing.push_back(identity_ref(*best.entry));
            return overtaken(slot, in_connector, connector, generation);
        }
        if (written && !forgotten) {
            // The set stays stored and paired; the failure is reported as a failed ledger is.
            runtime::logging::warn(kTarget, log_messages::kFreshStartFailed, {{"slot", slot.key}});
            written = false;
        }
        if (!written) {
            runtime::logging::warn(kTarget, log_messages::kWriteFailed, {{"slot", slot.key}});
            fail(report_, row, type, reasons::kKeychainWriteFailed);
            return true;
        }
        runtime::logging::info(
            kTarget, log_messages::kSaved,
            {{"slot", slot.key}, {"replaced_expired_local", replaced_expired_local}});
        report_.pulled.push_back(identity_ref(*best.entry));
        return true;
    }

    // Whether the connector's state (its pairing, else its cache) is known to belong to
    // `account`. Read under the connector's write lock.
    bool belongs_to_state(const Slot& slot,
                          const connectors::framework::registration::Registration& registration,
                          const std::string& account) const {
        if (const std::optional<std::string> paired = pairing(slot))
            return *paired == account;
        return registration.cached_account && registration.cached_account(data_dir_) == account;
    }

    // Local account data was cleared since the pull started: it stops.
    bool cleared(const Slot& slot) {
        runtime::logging::warn(kTarget, log_messages::kCleared, {{"slot", slot.key}});
        report_.skipped_reason = std::string(reasons::kSessionChanged);
        return false;
    }

    // The slot's connector was signed in, brought from the cloud by another pull, or
    // disconnected since `generation`: the pull stops.
    bool overtaken(const Slot& slot, SignInGeneration::Outcome outcome,
                   const SignInGeneration& connector, std::uint64_t generation) {
        std::string_view message = log_messages::kSignedIn;
        std::string_view reason = reasons::kSignedInMeanwhile;
        if (outcome == SignInGeneration::Outcome::ended) {
            message = log_messages::kDisconnected;
            reason = reasons::kDisconnectedMeanwhile;
        } else if (!connector.signed_in_since(generation)) {
            message = log_messages::kPulled;
            reason = reasons::kPulledMeanwhile;
        }
        runtime::logging::warn(kTarget, message, {{"slot", slot.key}});
        report_.skipped_reason = std::string(reason);
        return false;
    }

    void skip_all(const std::vector<Entry>& entries) {
        for (const Entry& entry : entries)
            report_.skipped_existing.push_back(identity_ref(entry));
    }

    Registrations registrations_;
    const fs::path& data_dir_;
    const CloudClient& cloud_;
    const std::string session_;
    const std::int64_t now_;
    const std::uint64_t started_;  // the pairing generation the pull belongs to
    Generations& generations_;     // each connector's generation the pull belongs to
    CloudIdentityPullReport& report_;
    std::string_view unreadable_reason_ = reasons::kKeyringUnreadable;
};

CloudIdentityPullReport stopped(std::string_view reason) {
    CloudIdentityPullReport report;
    report.skipped_reason = std::string(reason);
    return report;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const CloudIdentityPullReport& report) {
    out = nlohmann::ordered_json::object();
    out["pulled"] = json::to_json(report.pulled);
    out["skippedExisting"] = json::to_json(report.skipped_existing);
    out["failed"] = json::to_json(report.failed);
    if (report.skipped_reason)
        out["skippedReason"] = *report.skipped_reason;
    if (report.skipped_detail)
        out["skippedDetail"] = *report.skipped_detail;
}

bool is_live(const PulledToken& token, std::int64_t now) {
    if (!token.access_expiry || *token.access_expiry > now)
        return true;
    return token.refresh_token && (!token.refresh_expiry || *token.refresh_expiry > now);
}

CloudIdentityPullReport pull_blocking(Registrations registrations, const fs::path& data_dir,
                                      const http::ClientFactory& http) {
    // A clearing of local account data from here on ends what this pull may store, and a
    // sign-in or a disconnect of a connector what it may store into that connector.
    const std::uint64_t started = cloud::identity_map::pairing_generation().current();
    Generations generations = note_generations(registrations);
    std::optional<std::string> base = runtime::cloud_config::cloud_api_url();
    if (!base)
        return stopped(reasons::kNoCloudSession);
    std::optional<std::string> session =
        connectors::framework::broker::cloud_session_token(data_dir);
    if (!session)
        return stopped(reasons::kNoCloudSession);

    // One client serves every request of the pull.
    auto cloud = CloudClient::make(http, std::move(*base), *session);
    if (!cloud)
        return stopped(reasons::kNetworkClientFailed);

    auto workspaces =
        list<std::vector<WorkspaceRow>>(*cloud, cloud_client::workspaces_url(cloud->base()));
    if (!workspaces) {
        CloudIdentityPullReport report = stopped(reasons::kWorkspaceListFailed);
        report.skipped_detail = std::move(workspaces.error());
        return report;
    }

    CloudIdentityPullReport report;
    const std::vector<IdentityRow> rows = collect(*cloud, *workspaces);
    std::vector<Slot> slots = slots_of(registrations, rows, report);
    if (slots.empty())
        return report;
    user_before_pages(slots);

    const std::int64_t now = std::max<std::int64_t>(runtime::services()->clock->unix_seconds(), 0);
    Pull pull(registrations, data_dir, *cloud, std::move(*session), now, started, generations,
              report);
    for (const Slot& slot : slots) {
        if (!pull.run(slot))
            break;
    }
    return report;
}

std::expected<CloudIdentityPullReport, std::string> cloud_pull_identities(
    Registrations registrations, platform::AppContext& app, const http::ClientFactory& http) {
    auto data_dir = app.app_data_dir();
    // A refused folder is named, with why, as every command that needs it names it.
    if (!data_dir)
        return std::unexpected(std::move(data_dir.error().text));
    // A refused identity map tells no pairing to keep and takes none: the pull answers it. So
    // does a cache that cannot be read, which tells whose state a connector holds without one.
    if (auto map = cloud::identity_map::read_map_checked(*data_dir); !map)
        return std::unexpected(std::move(map.error()));
    const auto readers = connectors::framework::registration::cache_readers(registrations);
    for (const auto& [provider, reader] : readers) {
        if (auto named = cloud::identity_map::cache_account_ids(*data_dir, provider, readers);
            !named)
            return std::unexpected(std::move(named.error()));
    }
    CloudIdentityPullReport report = pull_blocking(registrations, *data_dir, http);
    runtime::logging::info(kTarget, log_messages::kFinished,
                           {{"pulled", report.pulled.size()},
                            {"skipped_existing", report.skipped_existing.size()},
                            {"failed", report.failed.size()},
                            {"skipped_reason", report.skipped_reason.value_or("none")}});
    return report;
}

std::string internal_task_error(std::string_view) {
    return "internal task error";
}

}  // namespace brindlecove::migration::cloud_identity_pull
