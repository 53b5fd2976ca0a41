#pragma once

// The values the whole process shares, as members of one object. The assembly builds it at
// start-up and publishes it once, before any command runs; every module that needs one of these
// values reads it here instead of keeping a cell of its own. A test builds its own object and
// installs it for its own scope (ScopedServices), or hands it to a module's seams.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/app_context.hpp"
#include "platform/secret_backend.hpp"
#include "runtime/local_store.hpp"
#include "runtime/logging/recent_errors.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/worker_pool.hpp"

namespace brindlecove::runtime {

// Reads a connector's cache in the data directory and answers the account it names; a cache
// that is there but refused answers its refusal's message.
using CachedAccountReader = std::function<std::expected<std::optional<std::string>, std::string>(
    const std::filesystem::path& data_dir)>;

struct Services {
    // The secret store's backend (the Secret Service on Linux); null: every secret-store call
    // answers Unavailable.
    std::shared_ptr<platform::SecretBackend> secrets;
    // Time and waits.
    const support::Clock* clock = &support::system_clock();
    support::Sleeper* sleeper = &support::real_sleeper();
    // What every HTTP client of the process is made with; null: production clients.
    std::shared_ptr<const support::http::ClientFactory> http;
    // The one pool of blocking workers; null before the assembly sets it.
    support::WorkerPool* pool = nullptr;
    // The application data directory, when it resolves (APP_DATA_DIR).
    std::optional<std::filesystem::path> data_dir;
    // The application handle (APP_HANDLE): the sign-in broker opens the browser and brings the
    // window forward through it, cloud token refresh emits its event through it.
    platform::AppHandle app;
    // The last warnings and errors, for the diagnostics export.
    std::shared_ptr<logging::RecentErrorsBuffer> recent_errors =
        std::make_shared<logging::RecentErrorsBuffer>();
    // The encrypted local store, which keeps its key once loaded (over `secrets`).
    std::shared_ptr<local_store::LocalStore> local_store =
        std::make_shared<local_store::LocalStore>();
    // Each connector's cache reader, by provider key, for the identity map.
    std::map<std::string, CachedAccountReader, std::less<>> account_readers;
    // The provider keys whose pairing the identity map keeps: those of the connectors the cloud
    // pairs, by their registrations. None in services built without them (a test's own): every
    // key a connector records is kept.
    std::optional<std::set<std::string, std::less<>>> paired_providers;
    // The identity type whose account a paired provider's pairing is of, by provider key, for
    // the providers whose registration names one; a provider without one pairs every identity
    // type of its own.
    std::map<std::string, std::string, std::less<>> paired_identity_types;
};

// The process's services: the published object, or a default one (no secret backend, no
// application handle, no data directory) before anything was published. Safe from any thread.
std::shared_ptr<const Services> services();

// Publishes the process's services; the first object published stays. Answers whether this
// one was published.
bool publish(std::shared_ptr<const Services> published);

// For tests: installs `replacement` as the process's services for the object's lifetime and
// restores the earlier ones afterwards.
class ScopedServices {
  public:
    explicit ScopedServices(Services replacement);
    ~ScopedServices();
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

    const Services& get() const { return *installed_; }

  private:
    std::shared_ptr<const Services> installed_;
    std::shared_ptr<const Services> earlier_;
};

}  // namespace brindlecove::runtime
