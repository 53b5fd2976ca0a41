#pragma once

// The last warnings and errors of the process, kept in memory for the diagnostics export.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlecove::runtime::logging {

struct RecentError {
    std::string timestamp;  // UTC, RFC 3339 with three fraction digits: 2025-01-31T12:34:56.789Z
    std::string level;      // "WARN" or "ERROR"
    std::string target;
    std::string message;
    std::optional<std::string> connector_id;  // the event's `connector` field
    // How many more of its kind came after it and were not kept (the latest kept of its kind).
    std::size_t more_of_kind = 0;

    bool operator==(const RecentError&) const = default;
};

// {"timestamp","level","target","message","connectorId"} in this order, then "moreOfKind" when
// some of its kind were not kept; connectorId null when absent.
nlohmann::ordered_json to_json(const RecentError& entry);

// A bounded queue shared by every thread that logs; the oldest entry goes first when full. Of
// one kind (one level, target and connector) it keeps the first kPerKind and counts the rest on
// the last of them, so that a flood of one problem (a warning for each of many names somebody
// planted) cannot push out the others, and what begins a run of lines (a settings search's
// first line, before the places it checked) stays.
class RecentErrorsBuffer {
  public:
    static constexpr std::size_t kCapacity = 200;
    static constexpr std::size_t kPerKind = 10;

    explicit RecentErrorsBuffer(std::size_t capacity = kCapacity);

    void push(RecentError entry);
    std::vector<RecentError> snapshot() const;  // oldest first

  private:
    mutable std::mutex mutex_;
    std::deque<RecentError> entries_;
    std::size_t capacity_;
};

// The buffer of the process's services; the pipeline installed at start-up uses it.
std::shared_ptr<RecentErrorsBuffer> recent_buffer();

// A copy of the process buffer's entries, oldest first.
std::vector<RecentError> recent_errors();

}  // namespace brindlecove::runtime::logging
