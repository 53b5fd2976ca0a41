#pragma once

// A connector's session generation: which sign-in the connector's stored state belongs to.
//
// A flow (sync, restore, sign-in) notes the generation when it starts and makes each of its
// local writes (tokens, ledgers, caches) through `write_if_current`, which runs the write under
// the connector's write lock only while that generation is still current. A disconnect ends the
// session through `end_session`: under the same lock it moves the generation on and removes
// what is stored, so a flow that was still waiting on the network when the user disconnected
// writes nothing back afterwards. Nothing that waits on the network may run under the lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace brindlecove::connectors::framework {

class SessionGeneration {
  public:
    explicit SessionGeneration(std::mutex& write_lock) : lock_(write_lock) {}
    SessionGeneration(const SessionGeneration&) = delete;
    SessionGeneration& operator=(const SessionGeneration&) = delete;

    // The generation a flow starting now belongs to.
    std::uint64_t current() const { return value_.load(); }

    // Runs `write` under the write lock when `started` is still the current generation and
    // answers whether it ran.
    template <class Write>
    bool write_if_current(std::uint64_t started, Write&& write) {
        const std::lock_guard guard(lock_);
        if (value_.load() != started)
            return false;
        std::forward<Write>(write)();
        return true;
    }

    // Moves to the next generation and runs `steps` under the write lock; answers their
    // result.
    template <class Steps>
    decltype(auto) end_session(Steps&& steps) {
        const std::lock_guard guard(lock_);
        value_.fetch_add(1);
        return std::forward<Steps>(steps)();
    }

  private:
    std::mutex& lock_;
    std::atomic<std::uint64_t> value_{0};
};

}  // namespace brindlecove::connectors::framework
