// Must not compile: the result of a call that can fail is dropped.
#include <expected>
#include <string>

std::expected<void, std::string> save();

void caller() {
    save();
}
