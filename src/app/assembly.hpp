#pragma once

// The application core as both entries assemble it, the window's run() and the headless command
// driver: the command table, the managed state and the dispatcher over them, on the process's
// one pool of blocking workers. The services are wired into it afterwards
// (startup::wire_services), once the entry has built what must come first.

#include <memory>

#include "commands/dispatcher.hpp"
#include "commands/state_manager.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"
#include "support/worker_pool.hpp"

namespace brindlecove::app {

// The blocking worker pool of the process, for the commands and the page's own operations.
// Never destroyed: bodies still running when the process ends are abandoned, not waited for.
support::WorkerPool& process_pool();

struct Core {
    std::shared_ptr<brindlecove::commands::StateManager> state;
    std::shared_ptr<const brindlecove::commands::Dispatcher> dispatcher;
};

// The core for `app`, reaching peers through clients of `http`.
Core assemble(const platform::AppHandle& app,
              std::shared_ptr<const support::http::ClientFactory> http);

}  // namespace brindlecove::app
