#pragma once

// The command dispatcher: looks a call's name up in the command table, binds the handler's
// parameters (JSON arguments, managed state, the application context) and sends exactly one
// answer. Synchronous commands run and answer on the delivering thread before dispatch
// returns; asynchronous ones move at once to the worker pool and answer from there, in the
// order their bodies finish. The dispatcher keeps no state of its own and takes no lock.

#include <memory>

#include "commands/command_table.hpp"
#include "commands/invocation.hpp"
#include "commands/state_manager.hpp"
#include "platform/app_context.hpp"
#include "support/http.hpp"
#include "support/worker_pool.hpp"

namespace brindlecove::commands {

class Dispatcher {
  public:
    // The pool must outlive every asynchronous call (its destructor waits for them); the
    // table, the state and the context are shared with the calls still running.
    Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<const StateManager> state,
               platform::AppHandle app, std::shared_ptr<const support::http::ClientFactory> http,
               support::WorkerPool& pool);

    // Takes the call when its name is in the table and answers it (now, or later from a
    // worker); answers false without touching the call's responder when the name is unknown.
    bool dispatch(Invocation call) const;

    // dispatch, answering an unknown name with "Command {name} not found" itself: what the
    // shell does with every call the dispatcher did not take.
    void dispatch_or_refuse(Invocation call) const;

    // The form the shell installs.
    CommandHandler handler() const;

  private:
    std::shared_ptr<const CommandTable> table_;
    std::shared_ptr<const StateManager> state_;
    platform::AppHandle app_;
    std::shared_ptr<const support::http::ClientFactory> http_;
    support::WorkerPool& pool_;
};

}  // namespace brindlecove::commands
