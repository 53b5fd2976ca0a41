#pragma once

// The application core as both entries assemble it, the window's run() and the headless command
// driver: the command table, the managed state and the dispatcher over them, on the process's
// one pool of blocking workers. The services are wired into it afterwards
// (startup::wire_services), once the entry has built what must come first.

#include <memory>

#include "commands/dispatcher.hpp"
#include "commands/state_manager.hpp"
#include "platform/app_context.hpp"
#include "platform/secret_backend.hpp"
#include "runtime/services.hpp"
#include "support/http.hpp"
#include "support/worker_pool.hpp"

namespace brindlecove::app {

// The blocking worker pool of the process, for the commands and the page's own operations.
// Never destroyed: bodies still running when the process ends are abandoned, not waited for.
support::WorkerPool& process_pool();

// The process's services for `app`: `secrets` (null: none), clients of `http` (null: production
// clients), the process pool, the application data directory when it resolves and every
// registered connector's cache reader. Start-up publishes them (startup::wire_services).
std::shared_ptr<const runtime::Services> build_services(
    const platform::AppHandle& app, std::shared_ptr<platform::SecretBackend> secrets,
    std::shared_ptr<const support::http::ClientFactory> http);

struct Core {
    std::shared_ptr<const runtime::Services> services;
    std::shared_ptr<brindlecove::commands::StateManager> state;
    std::shared_ptr<const brindlecove::commands::Dispatcher> dispatcher;
};

// The core over `services`: its application handle, HTTP clients and worker pool.
Core assemble(std::shared_ptr<const runtime::Services> services);

}  // namespace brindlecove::app
