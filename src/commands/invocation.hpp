#pragma once

// One command call as the shell delivers it, and the one answer it gets back.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace brindlecove::commands {

// A success value or an error value, each the JSON the page receives.
struct Answer {
    bool ok = true;
    nlohmann::ordered_json value;

    static Answer success(nlohmann::ordered_json v) { return {true, std::move(v)}; }
    static Answer failure(nlohmann::ordered_json v) { return {false, std::move(v)}; }
};

// Takes exactly one answer. May be called from any thread: the shell posts the answer to its
// main loop, the driver prints it.
using Responder = std::function<void(Answer)>;

struct Invocation {
    std::string name;
    // The arguments object as parsed from the page. Anything but an object reads as having no
    // keys.
    nlohmann::json args = nlohmann::json::object();
    Responder respond;
};

// The shell's view of the dispatcher: takes one call and answers whether the name was known.
using CommandHandler = std::function<bool(Invocation)>;

}  // namespace brindlecove::commands
