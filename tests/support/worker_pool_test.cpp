/*
 * Checks that blocked bodies each hold a thread, that failures reach the handler given at spawn,
 * that idle threads serve again and then end, and that destruction waits for spawned work. Bodies
 * report by arriving at a Gate, on which the test thread waits with a limit. Results read after an
 * inner block depend on the pool being destroyed at its end.
 */
#include "support/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using brindlecove::support::WorkerPool;
using namespace std::chrono_literals;

namespace {

// Counts arrivals and lets a test wait, with a limit, for a number of them.
class Gate {
  public:
    void arrive() {
        std::lock_guard lock(mutex_);
        ++count_;
        cv_.notify_all();
    }
    bool wait_for_count(int n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The count is tested before the first wait, so earlier arrivals are not missed, and with
        // `>=` a waiter for 2 also passes at 3.
        return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

TEST(WorkerPool, HundredBlockingBodiesRunAtTheSameTime) {
    constexpr int kBodies = 100;
    Gate started;
    Gate release;
    {
        WorkerPool pool;
        for (int i = 0; i < kBodies; ++i) {
            // Each body blocks until every body has started: this finishes only when all run
            // concurrently.
            pool.spawn([&] {
                started.arrive();
                // A single arrival frees all the bodies. The 60 s outlast the 20 s the test waits
                // below, so no body leaves before that check.
                release.wait_for_count(1, 60s);
            });
        }
        EXPECT_TRUE(started.wait_for_count(kBodies, 20s)) << started.count();
        EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kBodies));
        release.arrive();
    }
    EXPECT_EQ(started.count(), kBodies);
}

TEST(WorkerPool, FailuresReachTheHandlerAndThePoolGoesOn) {
    std::mutex mutex;
    std::vector<std::string> failures;
    Gate done;
    {
        WorkerPool pool;
        auto record = [&](const std::string& description) {
            std::lock_guard lock(mutex);
            // The text is stored before the arrival, so once the test has seen arrival n, entry n
            // is in the list.
            failures.push_back(description);
            done.arrive();
        };
        pool.spawn([] { throw std::runtime_error("disk full"); }, record);
        // Waiting between the two spawns fixes the order of `failures`; two threads could
        // otherwise report in either order.
        ASSERT_TRUE(done.wait_for_count(1, 10s));
        pool.spawn([] { throw 42; }, record);
        ASSERT_TRUE(done.wait_for_count(2, 10s));
        // Neither this failure nor the one thrown by the next body's own handler reaches `record`;
        // the last body shows that work still runs after both.
        pool.spawn([] { throw std::logic_error("no handler"); });
        pool.spawn([] { throw std::runtime_error("bad"); },
                   [](const std::string&) { throw std::runtime_error("handler"); });
        pool.spawn([&] { done.arrive(); }, record);
        ASSERT_TRUE(done.wait_for_count(3, 10s));
    }
    EXPECT_EQ(failures, (std::vector<std::string>{"disk full", "unknown failure"}));
}

// Polls `done` until it holds or `limit` has passed.
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(WorkerPool, IdleThreadsAreReusedAndThenEnd) {
    WorkerPool pool(300ms);
    Gate done;
    for (int i = 1; i <= 5; ++i) {
        pool.spawn([&] { done.arrive(); });
        ASSERT_TRUE(done.wait_for_count(i, 10s));
        // A body arrives before its thread is idle again. A spawn in that gap could start a second
        // thread, and the count of 1 below would fail.
        ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
    }
    // One after the other: the first thread served them all.
    EXPECT_EQ(pool.thread_count(), 1U);

    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));

    pool.spawn([&] { done.arrive(); });
    EXPECT_TRUE(done.wait_for_count(6, 10s));
}

TEST(WorkerPool, DestructorFinishesEveryBodyAlreadySpawned) {
    std::atomic<int> finished{0};
    {
        WorkerPool pool;
        for (int i = 0; i < 20; ++i) {
            pool.spawn([&] {
                std::this_thread::sleep_for(20ms);
                ++finished;
            });
        }
    }
    EXPECT_EQ(finished.load(), 20);
}

TEST(WorkerPool, BodiesMaySpawnMoreWork) {
    Gate done;
    WorkerPool pool;
    pool.spawn([&] {
        // The inner body captures only locals of the test, so it may run after the outer one has
        // returned.
        pool.spawn([&] { done.arrive(); });
        done.arrive();
    });
    EXPECT_TRUE(done.wait_for_count(2, 10s));
}

}  // namespace
