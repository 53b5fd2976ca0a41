#pragma once

// The managed state objects, looked up by type. Start-up manages each once; commands find
// them through the dispatcher's binding. An object lives as long as the last holder of it.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace brindlecove::commands {

class StateManager {
  public:
    // Manages `object` under its type. A type already managed keeps its first object and
    // the answer is false.
    template <class T>
    bool manage(std::shared_ptr<T> object) {
        std::unique_lock lock(mutex_);
        return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
    }

    // The object managed under T, or null when none is.
    template <class T>
    std::shared_ptr<T> try_get() const {
        std::shared_lock lock(mutex_);
        auto found = objects_.find(std::type_index(typeid(T)));
        if (found == objects_.end())
            return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

  private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace brindlecove::commands
