#include "app/assembly.hpp"

#include <utility>

#include "app/command_table.hpp"

namespace brindlecove::app {

support::WorkerPool& process_pool() {
    static support::WorkerPool* const pool = new support::WorkerPool();
    return *pool;
}

Core assemble(const platform::AppHandle& app,
              std::shared_ptr<const support::http::ClientFactory> http) {
    auto table = std::make_shared<const brindlecove::commands::CommandTable>(build_command_table());
    auto state = std::make_shared<brindlecove::commands::StateManager>();
    auto dispatcher = std::make_shared<const brindlecove::commands::Dispatcher>(
        std::move(table), state, app, std::move(http), process_pool());
    return {std::move(state), std::move(dispatcher)};
}

}  // namespace brindlecove::app
