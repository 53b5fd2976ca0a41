/*
 * Builds a working dispatcher around a headless context and turns its callback answers into values
 * a test can compare. The constructor fills the command table, manages the registry state and
 * hands both to the dispatcher with a production HTTP client factory and the worker pool. Calls
 * then go from `page` through `call` to `start`, which dispatches and returns a future, so a test
 * can wait for one answer or hold several calls open at once.
 */
#pragma once

// Drives the connector framework's command rows through the real dispatcher, as the page
// would: one JSON call in, one answer out.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connector_commands/command_rows.hpp"
#include "connector_commands/state.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatcher.hpp"
#include "platform/headless_context.hpp"
#include "support/http.hpp"
#include "support/worker_pool.hpp"

namespace brindlecove::testing {

class CommandHarness {
  public:
    // `registry` null: start-up without an application data directory (no registry managed).
    explicit CommandHarness(
        std::shared_ptr<const connector_core::registry::ConnectorRegistry> registry,
        platform::HeadlessContext::Options context = {})
        : app_(std::make_shared<platform::HeadlessContext>(std::move(context))) {
        auto table = std::make_shared<lib::CommandTable>();
        connector_commands::add_command_rows(*table);
        // A problem in the rows is reported as a test failure here, yet construction goes on, so
        // later failures in the same test may only follow from it.
        EXPECT_TRUE(table->problems().empty());
        auto state = std::make_shared<lib::StateManager>();
        // With a null registry nothing is put in the state manager, so commands run as they would
        // after a start-up that managed no registry.
        if (registry) {
            state->manage(std::make_shared<connector_commands::ConnectorRegistryState>(
                connector_commands::ConnectorRegistryState{std::move(registry)}));
        }
        dispatcher_ =
            std::make_unique<lib::Dispatcher>(std::move(table), std::move(state), app_,
                                              std::make_shared<support::http::ClientFactory>(
                                                  support::http::ClientFactory::production()),
                                              pool_);
    }

    // Starts a call; the future holds its answer.
    std::future<lib::Answer> start(const std::string& name,
                                   nlohmann::json args = nlohmann::json::object()) {
        // The promise is shared between this function and the callback, so it outlives `start`
        // when the answer comes later. The callback may run only once: a second `set_value` would
        // throw.
        auto promise = std::make_shared<std::promise<lib::Answer>>();
        auto answer = promise->get_future();
        const bool routed = dispatcher_->dispatch({name, std::move(args), [promise](lib::Answer a) {
                                                       promise->set_value(std::move(a));
                                                   }});
        EXPECT_TRUE(routed) << name;
        return answer;
    }

    lib::Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto answer = start(name, std::move(args));
        // A future taken from a promise does not block when destroyed, so after 20 seconds without
        // an answer the test fails and moves on instead of hanging.
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            return lib::Answer::failure("no answer");
        }
        return answer.get();
    }

    // The answer as the page sees it: "ok <json>" or "err <json>".
    std::string page(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        const lib::Answer a = call(name, std::move(args));
        return (a.ok ? "ok " : "err ") + a.value.dump();
    }

    const std::shared_ptr<platform::HeadlessContext>& app() const { return app_; }

  private:
    // Declared first, so it is built before the dispatcher that is given it and destroyed after
    // that dispatcher.
    support::WorkerPool pool_;
    std::shared_ptr<platform::HeadlessContext> app_;
    std::unique_ptr<lib::Dispatcher> dispatcher_;
};

}  // namespace brindlecove::testing
