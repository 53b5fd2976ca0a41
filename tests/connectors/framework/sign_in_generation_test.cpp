// A sign-in generation: a flow's writes run only while the generation it started in is current,
// and the end of a generation runs under the same write lock.

#include "connectors/framework/sign_in_generation.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brindlecove::connectors::framework {
namespace {

TEST(SignInGeneration, AFlowWritesOnlyWhileItsSessionIsCurrent) {
    std::mutex lock;
    SignInGeneration generation(lock);
    const auto started = generation.current();
    int writes = 0;
    EXPECT_TRUE(generation.write_if_current(started, [&] {
        EXPECT_FALSE(lock.try_lock());
        ++writes;
    }));
    EXPECT_EQ(generation.end_generation([&] {
        EXPECT_FALSE(lock.try_lock());
        return 7;
    }),
              7);
    EXPECT_FALSE(generation.write_if_current(started, [&] { ++writes; }));
    EXPECT_EQ(writes, 1);
    // A flow started after the disconnect belongs to the new generation.
    EXPECT_TRUE(generation.write_if_current(generation.current(), [&] { ++writes; }));
    EXPECT_EQ(writes, 2);
}

// A sign-in (or a credential from the cloud) starts a new session: the flow that stored goes on in
// it, and every flow begun before it is told it was replaced; a disconnect afterwards ends them.
TEST(SignInGeneration, ASessionThatBeginsReplacesTheOlderFlowsAndAnEndEndsThem) {
    std::mutex lock;
    SignInGeneration generation(lock);
    const auto older = generation.current();
    auto signing_in = generation.current();
    EXPECT_EQ(generation.begin_generation(signing_in,
                                          [&] {
                                              EXPECT_FALSE(lock.try_lock());
                                              return true;
                                          }),
              SignInGeneration::Outcome::written);
    EXPECT_NE(signing_in, older);
    EXPECT_EQ(signing_in, generation.current());

    int writes = 0;
    EXPECT_EQ(generation.write_in_generation(older, [&] { ++writes; }),
              SignInGeneration::Outcome::replaced);
    EXPECT_EQ(generation.write_in_generation(signing_in, [&] { ++writes; }),
              SignInGeneration::Outcome::written);
    // A save that stored nothing begins no generation.
    auto failed = generation.current();
    EXPECT_EQ(generation.begin_generation(failed, [] { return false; }),
              SignInGeneration::Outcome::written);
    EXPECT_EQ(failed, signing_in);
    // An older flow cannot begin one either.
    auto late = older;
    EXPECT_EQ(generation.begin_generation(late, [&] { return ++writes > 0; }),
              SignInGeneration::Outcome::replaced);

    generation.end_generation([] {});
    EXPECT_TRUE(generation.ended_since(older));
    EXPECT_TRUE(generation.ended_since(signing_in));
    EXPECT_FALSE(generation.ended_since(generation.current()));
    EXPECT_EQ(generation.write_in_generation(signing_in, [&] { ++writes; }),
              SignInGeneration::Outcome::ended);
    EXPECT_EQ(writes, 1);
}

// A stand-in for the secret store: its own lock, as the keyring has its own process.
class Store {
  public:
    explicit Store(std::optional<std::string> set) : set_(std::move(set)) {}
    std::optional<std::string> read() const {
        const std::lock_guard guard(mutex_);
        return set_;
    }
    void write(std::optional<std::string> set) {
        const std::lock_guard guard(mutex_);
        set_ = std::move(set);
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> set_;
};

// One step of a thread, awaited by another.
class Signal {
  public:
    void raise() {
        const std::lock_guard guard(mutex_);
        raised_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock guard(mutex_);
        return cv_.wait_for(guard, std::chrono::seconds(10), [this] { return raised_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

// A flow that starts on another thread while a disconnect's removal or a sign-in's save runs
// under the write lock: it notes the generation and reads the store as every flow does, without
// the lock, before the step changes the store, and then writes what it read to the cache. The
// generation it noted and the set it read are one view: the set of the generation that is going,
// so its write is refused, and the cache holds nothing of the old account afterwards.
TEST(SignInGeneration, AFlowStartingWhileTheStoredSetChangesCannotWriteTheOldSet) {
    struct Case {
        const char* name;
        bool ends;  // a disconnect, else a sign-in to account B
        SignInGeneration::Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"a disconnect", true, SignInGeneration::Outcome::ended},
        {"a sign-in", false, SignInGeneration::Outcome::replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        SignInGeneration generation(lock);
        Store store("A");
        std::optional<std::string> cache = "A";
        Signal go;
        Signal noted;
        std::optional<std::string> read;
        std::optional<SignInGeneration::Outcome> outcome;
        std::thread flow([&] {
            ASSERT_TRUE(go.wait());
            const auto started = generation.current();
            read = store.read();
            noted.raise();
            outcome = generation.write_in_generation(started, [&] { cache = read; });
        });
        // The step lets the flow start, waits until it has noted and read, then changes the
        // store as the keyring does, a moment later.
        const auto step = [&] {
            go.raise();
            EXPECT_TRUE(noted.wait());
            store.write(c.ends ? std::nullopt : std::optional<std::string>("B"));
            cache = c.ends ? std::nullopt : std::optional<std::string>("B");
            return true;
        };
        if (c.ends) {
            generation.end_generation(step);
        } else {
            auto signing_in = generation.current();
            EXPECT_EQ(generation.begin_generation(signing_in, step),
                      SignInGeneration::Outcome::written);
        }
        flow.join();
        EXPECT_EQ(read, "A");
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(cache, c.ends ? std::nullopt : std::optional<std::string>("B"));
    }
}

// Many flows on their threads around one disconnect whose removal takes a moment: whatever
// their timing, none writes after the disconnect, and each flow that read the set learns that
// its generation ended, unless it wrote before the end began.
TEST(SignInGeneration, FlowsAroundADisconnectLeaveNothingOfTheAccount) {
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        std::mutex lock;
        SignInGeneration generation(lock);
        Store store("A");
        std::optional<std::string> cache;
        std::atomic<bool> stop{false};
        std::vector<std::thread> flows;
        for (int i = 0; i < 4; ++i) {
            flows.emplace_back([&] {
                while (!stop.load()) {
                    const auto started = generation.current();
                    const std::optional<std::string> read = store.read();
                    if (!read)
                        continue;
                    std::this_thread::yield();
                    (void)generation.write_in_generation(started, [&] { cache = read; });
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        generation.end_generation([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            store.write(std::nullopt);
            cache.reset();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.store(true);
        for (auto& flow : flows)
            flow.join();
        EXPECT_EQ(cache, std::nullopt);
    }
}

// What began the newest generations since a flow started: a sign-in, or only credentials from the
// cloud (the sign-in overtaken by them is told so).
TEST(SignInGeneration, TellsWhetherASignInBeganASessionSince) {
    std::mutex lock;
    SignInGeneration generation(lock);
    const auto started = generation.current();
    auto pulled = generation.current();
    generation.begin_generation(
        pulled, [] { return true; }, SignInGeneration::Begun::cloud);
    EXPECT_FALSE(generation.signed_in_since(started));
    EXPECT_FALSE(generation.ended_since(started));
    auto signing_in = generation.current();
    generation.begin_generation(signing_in, [] { return true; });
    EXPECT_TRUE(generation.signed_in_since(started));
    EXPECT_TRUE(generation.signed_in_since(pulled));
    EXPECT_FALSE(generation.signed_in_since(signing_in));
}

// Two connectors' accessors, one with a write lock of its own, one behind its caches' lock.
SignInGeneration& first_connector();
SignInGeneration& second_connector();
std::mutex& second_connector_lock() {
    static std::mutex lock;
    return lock;
}
SignInGeneration& first_connector() {
    return generation_of<&first_connector>();
}
SignInGeneration& second_connector() {
    return generation_of<&second_connector, &second_connector_lock>();
}

// Each connector has one generation, its own: ending one connector's generation leaves the other's
// flows current, and a generation behind a given lock runs its writes under that lock.
TEST(SignInGeneration, EachConnectorHasOneGenerationOfItsOwn) {
    EXPECT_EQ(&first_connector(), &first_connector());
    EXPECT_NE(&first_connector(), &second_connector());
    const auto second_started = second_connector().current();
    const auto first_started = first_connector().current();
    first_connector().end_generation([] {});
    EXPECT_TRUE(first_connector().ended_since(first_started));
    EXPECT_TRUE(second_connector().write_if_current(
        second_started, [] { EXPECT_FALSE(second_connector_lock().try_lock()); }));
}

// A request made for a generation is stopped once that generation moves on: by a sign-in's save,
// by a credential from the cloud or by an end; a write that stored nothing moves nothing. A flag
// asked for a generation already gone is set from the start.
TEST(SignInGeneration, AGenerationsStopFlagIsSetOnceItMovesOn) {
    enum class Move { none, stored_nothing, sign_in, cloud, end };
    const struct {
        const char* name;
        Move move;
        bool stopped;
    } cases[] = {
        {"nothing", Move::none, false},
        {"a sign-in that stored nothing", Move::stored_nothing, false},
        {"a sign-in", Move::sign_in, true},
        {"a credential from the cloud", Move::cloud, true},
        {"a disconnect", Move::end, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        SignInGeneration generation(lock);
        const auto started = generation.current();
        const auto flag = generation.stop_flag(started);
        std::uint64_t other = generation.current();
        switch (c.move) {
            case Move::none:
                break;
            case Move::stored_nothing:
                generation.begin_generation(other, [] { return false; });
                break;
            case Move::sign_in:
                generation.begin_generation(other, [] { return true; });
                break;
            case Move::cloud:
                generation.begin_generation(
                    other, [] { return true; }, SignInGeneration::Begun::cloud);
                break;
            case Move::end:
                generation.end_generation([] {});
                break;
        }
        EXPECT_EQ(flag->load(), c.stopped);
        EXPECT_EQ(generation.stop_flag(started)->load(), c.stopped);
        EXPECT_FALSE(generation.stop_flag(generation.current())->load());
    }
}

}  // namespace
}  // namespace brindlecove::connectors::framework
