#pragma once

// A connector's sign-in generation: which sign-in the connector's stored state belongs to.
//
// A flow (sync, restore, sign-in, upload, a pull from the cloud) notes the generation when it
// starts and makes each of its local writes (tokens, ledgers, caches, pairings, job state)
// through `write_in_generation`, which runs the write under the connector's write lock only while
// that generation is still current. Four things start a new generation, so that nothing begun
// before them writes after them:
//   - a sign-in's save and a credential stored from the cloud (`begin_generation`): the flow that
//     stored goes on in the new generation; the older flows are `replaced`;
//   - a disconnect and the local clearing (`end_generation`): under the same lock what is stored is
//     removed and then the generation moves on; the older flows are `ended`.
// A flow notes `current()` without the lock and then reads the stored set. The generation
// therefore moves only once the write that changes the set is done: a flow that notes the new
// generation reads the new set (or nothing, after an end), and one that read the old set noted
// the old generation, so its writes are refused.
// Nothing that waits on the network may run under the lock. A request a flow makes for its
// generation can be cut off once that generation moves on (`stop_flag`), so that a disconnect,
// a sign-in or the clearing does not wait for it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace brindlecove::connectors::framework {

class SignInGeneration {
  public:
    // What became of a write made for a flow.
    enum class Outcome : std::uint8_t {
        written,   // the flow's generation was current and the write ran
        replaced,  // a newer generation began meanwhile (a sign-in, a credential from the cloud)
        ended,     // the generation was ended meanwhile (a disconnect, the clearing)
    };

    explicit SignInGeneration(std::mutex& write_lock) : lock_(write_lock) {}
    SignInGeneration(const SignInGeneration&) = delete;
    SignInGeneration& operator=(const SignInGeneration&) = delete;

    // The generation a flow starting now belongs to.
    std::uint64_t current() const { return value_.load(); }

    // Runs `write` under the write lock when `started` is still the current generation; answers
    // what became of it.
    template <class Write>
    Outcome write_in_generation(std::uint64_t started, Write&& write) {
        const std::lock_guard guard(lock_);
        if (const Outcome outcome = outcome_locked(started); outcome != Outcome::written)
            return outcome;
        std::forward<Write>(write)();
        return Outcome::written;
    }

    // write_in_generation, answering whether the write ran.
    template <class Write>
    bool write_if_current(std::uint64_t started, Write&& write) {
        return write_in_generation(started, std::forward<Write>(write)) == Outcome::written;
    }

    // What stored the set a new generation begins with.
    enum class Begun : std::uint8_t {
        sign_in,  // the person signed in on this computer
        cloud,    // a credential brought from Brindlecove Cloud (the pull)
    };

    // A write that starts a new generation: runs `write` (answering whether it stored) under the
    // write lock when `started` is still current; when it stored, the generation moves on and
    // `started` becomes the new generation, in which the flow that stored goes on. Answers
    // `written` when `write` ran, whatever it answered. `begun` says what stored the set.
    template <class Write>
    Outcome begin_generation(std::uint64_t& started, Write&& write, Begun begun = Begun::sign_in) {
        const std::lock_guard guard(lock_);
        if (const Outcome outcome = outcome_locked(started); outcome != Outcome::written)
            return outcome;
        if (static_cast<bool>(std::forward<Write>(write)())) {
            started = value_.load() + 1;
            if (begun == Begun::sign_in)
                last_sign_in_.store(started);
            value_.store(started);
            moved_on(started);
        }
        return Outcome::written;
    }

    // Runs `steps` under the write lock and then moves to the next generation, still under it;
    // answers their result. While the steps run, `current()` still answers the generation that
    // is ending, so no flow can note the next one and still read what the steps remove.
    template <class Steps>
    decltype(auto) end_generation(Steps&& steps) {
        const std::lock_guard guard(lock_);
        const Advance advance(*this);
        return std::forward<Steps>(steps)();
    }

    // A flag that is set once the generation `started` is no longer current (already set when it
    // is not current now): a request made for it passes it as its stop (support/http.hpp), and
    // is cut off when a disconnect, a sign-in or the clearing moves the generation on.
    std::shared_ptr<const std::atomic<bool>> stop_flag(std::uint64_t started) {
        const std::lock_guard guard(flag_lock_);
        if (flag_generation_ == started)
            return flag_;
        static const auto gone = std::make_shared<const std::atomic<bool>>(true);
        return gone;
    }

    // Whether the generation `started` was ended (not only replaced by a newer one) since.
    bool ended_since(std::uint64_t started) const { return last_end_.load() > started; }

    // Whether a sign-in on this computer began a generation since `started` (not only a credential
    // from the cloud, or an end).
    bool signed_in_since(std::uint64_t started) const { return last_sign_in_.load() > started; }

  private:
    // Moves to the next generation when it goes, after the end's steps, whatever they answered.
    class Advance {
      public:
        explicit Advance(SignInGeneration& owner) : owner_(owner) {}
        Advance(const Advance&) = delete;
        Advance& operator=(const Advance&) = delete;
        ~Advance() {
            const std::uint64_t next = owner_.value_.load() + 1;
            owner_.last_end_.store(next);
            owner_.value_.store(next);
            owner_.moved_on(next);
        }

      private:
        SignInGeneration& owner_;
    };

    // The generation is `next` now: the flag of the one before is set, and `next` has its own.
    void moved_on(std::uint64_t next) {
        const std::lock_guard guard(flag_lock_);
        flag_->store(true);
        flag_ = std::make_shared<std::atomic<bool>>(false);
        flag_generation_ = next;
    }

    Outcome outcome_locked(std::uint64_t started) const {
        if (value_.load() == started)
            return Outcome::written;
        return ended_since(started) ? Outcome::ended : Outcome::replaced;
    }

    std::mutex& lock_;
    std::atomic<std::uint64_t> value_{0};
    std::atomic<std::uint64_t> last_end_{0};
    std::atomic<std::uint64_t> last_sign_in_{0};
    std::mutex flag_lock_;  // guards the two below; held only to hand out or replace the flag
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t flag_generation_ = 0;
};

// The one generation of a connector: what its `sign_in_generation()` answers, as
// `return generation_of<&sign_in_generation>();` (the accessor itself names the connector). It
// has a write lock of its own, or, for a connector whose stored state already has one lock for
// every write, is behind the lock `WriteLock` answers.
template <auto Accessor, std::mutex& (*WriteLock)() = nullptr>
SignInGeneration& generation_of() {
    if constexpr (WriteLock == nullptr) {
        static std::mutex write_lock;
        static SignInGeneration generation(write_lock);
        return generation;
    } else {
        static SignInGeneration generation(WriteLock());
        return generation;
    }
}

}  // namespace brindlecove::connectors::framework
