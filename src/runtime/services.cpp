/*
 * Keeps one process-wide pointer to the shared services behind a mutex. Reading, publishing and
 * test scopes all go through that one cell. Callers get a shared pointer, so an object they
 * already hold stays alive after it is replaced.
 */
#include "runtime/services.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace brindlecove::runtime {

namespace {

struct Cell {
    std::mutex mutex;
    std::shared_ptr<const Services> current;
    bool published = false;
};

// Never destroyed: threads that outlive main may still read the services.
Cell& cell() {
    static Cell* const instance = new Cell();
    return *instance;
}

}  // namespace

std::shared_ptr<const Services> services() {
    Cell& c = cell();
    std::lock_guard lock(c.mutex);
    if (!c.current)
        c.current = std::make_shared<const Services>();
    return c.current;
}

bool publish(std::shared_ptr<const Services> published) {
    if (!published)
        return false;
    Cell& c = cell();
    std::lock_guard lock(c.mutex);
    // A default object made by services() does not set this flag, so the first publish still
    // replaces it.
    if (c.published)
        return false;
    c.published = true;
    c.current = std::move(published);
    return true;
}

ScopedServices::ScopedServices(Services replacement)
    : installed_(std::make_shared<const Services>(std::move(replacement))) {
    Cell& c = cell();
    std::lock_guard lock(c.mutex);
    earlier_ = std::exchange(c.current, installed_);
}

ScopedServices::~ScopedServices() {
    Cell& c = cell();
    std::lock_guard lock(c.mutex);
    // Nested scopes must end in reverse order, as each puts back the object it found.
    c.current = std::move(earlier_);
}

}  // namespace brindlecove::runtime
