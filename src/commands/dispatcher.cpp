/*
 * Routes a call by its row's mode. A synchronous call is bound, run and answered in place; an
 * asynchronous one is packed into two closures for the pool, one for the normal result and one for
 * a failure. Those closures and the fallback for a failed spawn share one flag, and whichever sets
 * it first sends the answer.
 */
#include "commands/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "commands/dispatch_errors.hpp"

namespace brindlecove::commands {

namespace {

// Rethrows the stored exception, since its type can only be examined in a handler.
std::string failure_description(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table,
                       std::shared_ptr<const StateManager> state, platform::AppHandle app,
                       std::shared_ptr<const support::http::ClientFactory> http,
                       support::WorkerPool& pool)
    : table_(std::move(table)),
      state_(std::move(state)),
      app_(std::move(app)),
      http_(std::move(http)),
      pool_(pool) {}

bool Dispatcher::dispatch(Invocation call) const {
    const CommandRow* row = table_->find(call.name);
    if (row == nullptr)
        return false;

    if (row->mode == Mode::sync) {
        Answer answer;
        try {
            answer = row->call(call.name, call.args, CallScope{*state_, app_, *http_});
        } catch (...) {
            answer = row->failed(failure_description(std::current_exception()));
        }
        // Outside the try block, so an exception from the responder reaches the caller instead of
        // producing a second answer.
        call.respond(std::move(answer));
        return true;
    }

    // The row lives in the table, which the task keeps alive with the state and the context.
    // `answered` keeps a failure after the answer (in the responder itself) from answering twice.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Shared because either closure, or the catch block below, may need the responder after the
    // others were moved away.
    auto shared_call = std::make_shared<Invocation>(std::move(call));
    auto body = [row, table = table_, state = state_, app = app_, http = http_, shared_call,
                 answered] {
        Answer answer =
            row->call(shared_call->name, shared_call->args, CallScope{*state, app, *http});
        // The flag is set before responding; if respond then throws, on_failure finds it set and
        // stays silent.
        if (!answered->exchange(true))
            shared_call->respond(std::move(answer));
    };
    auto on_failure = [row, table = table_, shared_call, answered](const std::string& description) {
        if (!answered->exchange(true))
            shared_call->respond(row->failed(description));
    };
    try {
        pool_.spawn(std::move(body), std::move(on_failure));
    } catch (...) {
        // No worker could be started: the call still gets its one answer.
        if (!answered->exchange(true)) {
            shared_call->respond(row->failed(failure_description(std::current_exception())));
        }
    }
    return true;
}

void Dispatcher::dispatch_or_refuse(Invocation call) const {
    // Checked first because dispatch takes the call by value: after a refusal there, the responder
    // would be gone.
    if (table_->find(call.name) == nullptr) {
        call.respond(Answer::failure(dispatch_errors::not_found(call.name)));
        return;
    }
    dispatch(std::move(call));
}

CommandHandler Dispatcher::handler() const {
    // Captures the raw `this`, so the dispatcher must outlive the handler.
    return [this](Invocation call) { return dispatch(std::move(call)); };
}

}  // namespace brindlecove::commands
