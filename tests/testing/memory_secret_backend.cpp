/*
 * Keeps secrets in memory under service and account, and fails on demand. Calls through the
 * backend interface count themselves and check for a set failure before they touch the items. A
 * set failure is returned on each call until it is replaced or cleared with nullopt. The test's
 * own put and get go straight to the items, past both failures and counters. Every method holds
 * the one mutex, so calls may come from several threads.
 */
#include "testing/memory_secret_backend.hpp"

namespace brindlecove::testing {

// A missing item is a success holding nullopt, distinct from a failure. Calls that fail are
// counted too.
std::expected<std::optional<std::string>, platform::SecretFailure> MemorySecretBackend::lookup(
    const platform::SecretEntry& entry) {
    std::lock_guard lock(mutex_);
    ++lookup_calls_;
    if (lookup_failure_)
        return std::unexpected(*lookup_failure_);
    auto found = items_.find({entry.service, entry.account});
    if (found == items_.end())
        return std::nullopt;
    return found->second;
}

std::expected<void, platform::SecretFailure> MemorySecretBackend::store(
    const platform::SecretEntry& entry, std::string_view value) {
    std::lock_guard lock(mutex_);
    ++store_calls_;
    if (store_failure_)
        return std::unexpected(*store_failure_);
    // Replaces a value already stored under the same key.
    items_[{entry.service, entry.account}] = std::string(value);
    return {};
}

std::expected<void, platform::SecretFailure> MemorySecretBackend::clear(
    const platform::SecretEntry& entry) {
    std::lock_guard lock(mutex_);
    ++clear_calls_;
    if (clear_failure_)
        return std::unexpected(*clear_failure_);
    // Checked after the general failure, which wins when both are set. The item stays in place on
    // either.
    if (auto it = item_clear_failures_.find({entry.service, entry.account});
        it != item_clear_failures_.end())
        return std::unexpected(it->second);
    // Erasing an item that is not there still succeeds.
    items_.erase({entry.service, entry.account});
    return {};
}

// Answers for any entry alike and changes no counter. A lookup failure also counts as being unable
// to store, and is reported ahead of a store failure.
std::expected<void, platform::SecretFailure> MemorySecretBackend::can_store(
    const platform::SecretEntry&) {
    std::lock_guard lock(mutex_);
    if (lookup_failure_)
        return std::unexpected(*lookup_failure_);
    if (store_failure_)
        return std::unexpected(*store_failure_);
    return {};
}

void MemorySecretBackend::fail_lookup(std::optional<platform::SecretFailure> failure) {
    std::lock_guard lock(mutex_);
    lookup_failure_ = std::move(failure);
}

void MemorySecretBackend::fail_store(std::optional<platform::SecretFailure> failure) {
    std::lock_guard lock(mutex_);
    store_failure_ = std::move(failure);
}

void MemorySecretBackend::fail_clear(std::optional<platform::SecretFailure> failure) {
    std::lock_guard lock(mutex_);
    clear_failure_ = std::move(failure);
}

// Fails the clearing of one item while others still clear; nullopt lifts it.
void MemorySecretBackend::fail_clear_of(const std::string& service, const std::string& account,
                                        std::optional<platform::SecretFailure> failure) {
    std::lock_guard lock(mutex_);
    if (failure)
        item_clear_failures_.insert_or_assign({service, account}, std::move(*failure));
    else
        item_clear_failures_.erase({service, account});
}

// Seeds an item even while fail_store is in force, leaving store_calls unchanged.
void MemorySecretBackend::put(const std::string& service, const std::string& account,
                              std::string value) {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = std::move(value);
}

std::optional<std::string> MemorySecretBackend::get(const std::string& service,
                                                    const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto found = items_.find({service, account});
    if (found == items_.end())
        return std::nullopt;
    return found->second;
}

// Counts items now held, so storing one key twice gives 1.
std::size_t MemorySecretBackend::item_count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t MemorySecretBackend::lookup_calls() const {
    std::lock_guard lock(mutex_);
    return lookup_calls_;
}

std::size_t MemorySecretBackend::store_calls() const {
    std::lock_guard lock(mutex_);
    return store_calls_;
}

std::size_t MemorySecretBackend::clear_calls() const {
    std::lock_guard lock(mutex_);
    return clear_calls_;
}

}  // namespace brindlecove::testing
