/*
 * Keeps a bounded list of recent errors, oldest first, and turns entries into JSON. push and
 * snapshot take the same mutex, and snapshot returns copies, so a reader's list stays unchanged by
 * later pushes.
 */
#include "runtime/logging/recent_errors.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "runtime/services.hpp"

namespace brindlecove::runtime::logging {

nlohmann::ordered_json to_json(const RecentError& entry) {
    nlohmann::ordered_json j;
    j["timestamp"] = entry.timestamp;
    j["level"] = entry.level;
    j["target"] = entry.target;
    j["message"] = entry.message;
    j["connectorId"] = entry.connector_id ? nlohmann::ordered_json(*entry.connector_id) : nullptr;
    // The key is left out at zero, whereas connectorId is written even when absent, as null.
    if (entry.more_of_kind > 0) {
        j["moreOfKind"] = entry.more_of_kind;
    }
    return j;
}

RecentErrorsBuffer::RecentErrorsBuffer(std::size_t capacity) : capacity_(capacity) {}

void RecentErrorsBuffer::push(RecentError entry) {
    std::lock_guard lock(mutex_);
    // Without this, a capacity of 0 would reach pop_front with nothing kept.
    if (capacity_ == 0) {
        return;
    }
    const auto same_kind = [&entry](const RecentError& kept) {
        return kept.level == entry.level && kept.target == entry.target &&
               kept.connector_id == entry.connector_id;
    };
    // Once kPerKind entries share level, target and connector, a further one is only counted on
    // the newest of them and its message dropped, so a repeating failure cannot push out other
    // kinds.
    if (std::count_if(entries_.begin(), entries_.end(), same_kind) >=
        static_cast<std::ptrdiff_t>(kPerKind)) {
        ++std::find_if(entries_.rbegin(), entries_.rend(), same_kind)->more_of_kind;
        return;
    }
    if (entries_.size() >= capacity_) {
        entries_.pop_front();
    }
    entries_.push_back(std::move(entry));
}

std::vector<RecentError> RecentErrorsBuffer::snapshot() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::shared_ptr<RecentErrorsBuffer> recent_buffer() {
    return services()->recent_errors;
}

std::vector<RecentError> recent_errors() {
    return recent_buffer()->snapshot();
}

}  // namespace brindlecove::runtime::logging
