#pragma once

// An in-memory secret store for tests that are not about the Secret Service. Items live in a
// map keyed by (service, account); each operation can be made to fail with a chosen failure,
// and every call is counted so tests can check what was (not) attempted. Thread-safe.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_backend.hpp"

namespace brindlecove::testing {

class MemorySecretBackend final : public platform::SecretBackend {
  public:
    std::expected<std::optional<std::string>, platform::SecretFailure> lookup(
        const platform::SecretEntry& entry) override;
    std::expected<void, platform::SecretFailure> store(const platform::SecretEntry& entry,
                                                       std::string_view value) override;
    std::expected<void, platform::SecretFailure> clear(const platform::SecretEntry& entry) override;
    // Answers what a lookup, then a store, would fail with; counts as neither.
    std::expected<void, platform::SecretFailure> can_store(
        const platform::SecretEntry& entry) override;

    // Makes every later call of that operation answer `failure` (nothing: succeed again).
    void fail_lookup(std::optional<platform::SecretFailure> failure);
    void fail_store(std::optional<platform::SecretFailure> failure);
    void fail_clear(std::optional<platform::SecretFailure> failure);
    // Makes later clears of this one item answer `failure` (nothing: succeed again).
    void fail_clear_of(const std::string& service, const std::string& account,
                       std::optional<platform::SecretFailure> failure);

    // Direct access to the items, bypassing failure injection and the counters.
    void put(const std::string& service, const std::string& account, std::string value);
    std::optional<std::string> get(const std::string& service, const std::string& account) const;
    std::size_t item_count() const;

    std::size_t lookup_calls() const;
    std::size_t store_calls() const;
    std::size_t clear_calls() const;

  private:
    using Key = std::pair<std::string, std::string>;

    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    std::optional<platform::SecretFailure> lookup_failure_;
    std::optional<platform::SecretFailure> store_failure_;
    std::optional<platform::SecretFailure> clear_failure_;
    std::map<Key, platform::SecretFailure> item_clear_failures_;
    std::size_t lookup_calls_ = 0;
    std::size_t store_calls_ = 0;
    std::size_t clear_calls_ = 0;
};

}  // namespace brindlecove::testing
