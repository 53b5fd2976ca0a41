#pragma once

// The managed state objects, looked up by type. Start-up manages each once; commands find
// them through the dispatcher's binding. An object lives as long as the last holder of it. An
// object that start-up could not make may carry the reason, which its commands answer.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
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

    // Records why no object of type T could be made (a folder it needs was refused): the
    // commands that take T then answer `reason` instead of the missing-state error. Nothing
    // when T is managed or has a reason already.
    template <class T>
    void manage_unavailable(std::string reason) {
        std::unique_lock lock(mutex_);
        if (!objects_.contains(std::type_index(typeid(T))))
            unavailable_.try_emplace(std::type_index(typeid(T)), std::move(reason));
    }

    // Why T is not managed, when start-up said so.
    template <class T>
    std::optional<std::string> unavailable_reason() const {
        std::shared_lock lock(mutex_);
        auto found = unavailable_.find(std::type_index(typeid(T)));
        if (found == unavailable_.end())
            return std::nullopt;
        return found->second;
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
    std::unordered_map<std::type_index, std::string> unavailable_;
};

}  // namespace brindlecove::commands
