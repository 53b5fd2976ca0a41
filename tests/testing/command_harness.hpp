/*
 * Assembles a dispatcher from the command rows, the managed state, a headless context, an HTTP
 * client factory and a worker pool, and turns its callback answers into values a test can compare.
 * A call goes through three layers: start() gives a future, call() waits for it with a limit, and
 * page() writes the answer as text. Set-up and routing problems are recorded as test failures
 * without stopping the test.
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

#include "app/headless_context.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "connectors/all.hpp"
#include "connectors/commands/command_rows.hpp"
#include "connectors/framework/state.hpp"
#include "support/http.hpp"
#include "support/worker_pool.hpp"

namespace brindlecove::testing {

class CommandHarness {
  public:
    // `registry` null: start-up without an application data directory (no registry managed).
    explicit CommandHarness(
        std::shared_ptr<const connectors::framework::registry::ConnectorRegistry> registry,
        app::HeadlessContext::Options context = {})
        : app_(std::make_shared<app::HeadlessContext>(std::move(context))) {
        auto table = std::make_shared<brindlecove::commands::CommandTable>();
        connectors::commands::add_command_rows(*table);
        EXPECT_TRUE(table->problems().empty());
        auto state = std::make_shared<brindlecove::commands::StateManager>();
        // Without a registry the state is left unmanaged rather than managed with a null pointer
        // inside.
        if (registry) {
            state->manage(std::make_shared<connectors::framework::ConnectorRegistryState>(
                connectors::framework::ConnectorRegistryState{
                    std::move(registry),
                    std::make_shared<
                        const std::vector<connectors::framework::registration::Registration>>(
                        connectors::all())}));
        }
        dispatcher_ = std::make_unique<brindlecove::commands::Dispatcher>(
            std::move(table), std::move(state), app_,
            std::make_shared<support::http::ClientFactory>(
                support::http::ClientFactory::production()),
            pool_);
    }

    // Starts a call; the future holds its answer.
    std::future<brindlecove::commands::Answer> start(
        const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        // The callback shares the promise because it may run after start() has returned. It may
        // set the answer once; a second set_value would throw. If it is destroyed without being
        // called, the future's get() throws a broken promise.
        auto promise = std::make_shared<std::promise<brindlecove::commands::Answer>>();
        auto answer = promise->get_future();
        const bool routed = dispatcher_->dispatch(
            {name, std::move(args),
             [promise](brindlecove::commands::Answer a) { promise->set_value(std::move(a)); }});
        EXPECT_TRUE(routed) << name;
        return answer;
    }

    brindlecove::commands::Answer call(const std::string& name,
                                       nlohmann::json args = nlohmann::json::object()) {
        auto answer = start(name, std::move(args));
        // Giving up here does not block: the future is dropped, and a late answer goes into the
        // promise that the callback still holds.
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            return brindlecove::commands::Answer::failure("no answer");
        }
        return answer.get();
    }

    // The answer as the page sees it: "ok <json>" or "err <json>".
    std::string page(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        // A string value keeps its JSON quotes, so a failure whose value is the string gone reads:
        // err "gone".
        const brindlecove::commands::Answer a = call(name, std::move(args));
        return (a.ok ? "ok " : "err ") + a.value.dump();
    }

    const std::shared_ptr<app::HeadlessContext>& app() const { return app_; }

  private:
    // Declared first, so it exists before the dispatcher is given it and is destroyed after the
    // dispatcher and the context. Keep this order.
    support::WorkerPool pool_;
    std::shared_ptr<app::HeadlessContext> app_;
    std::unique_ptr<brindlecove::commands::Dispatcher> dispatcher_;
};

}  // namespace brindlecove::testing
