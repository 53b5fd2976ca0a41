/*
 * Reads the page's messages, decides whether each call may run and carries out the service
 * operations. parse_message yields a Message; Channel::receive then passes it to the application's
 * command handler or to service_call, which sends updater operations on to update_call. Results
 * come back through the responder, and encode_answer turns an answer into text for the page.
 * Listeners guards its map with its own mutex, while the last release found is shared between a
 * Channel and its background jobs under another. A release must have been found by a check before
 * it can be downloaded or installed.
 */
#include "page/channel.hpp"

#include <fmt/format.h>

#include "commands/dispatch_errors.hpp"
#include "runtime/input_guard.hpp"
#include "support/json.hpp"
#include "support/json_document.hpp"

namespace brindlecove::page::channel {

namespace {

using brindlecove::commands::Answer;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kPluginPrefix = "plugin:";

// The texts this channel answers itself.
namespace messages {

std::string unreadable(std::string_view why) {
    return fmt::format("unreadable command message: {}", why);
}
std::string unavailable(std::string_view command) {
    return fmt::format("Command {} is not available on this platform", command);
}
std::string url_not_allowed(std::string_view url) {
    return fmt::format("Not allowed to open url {}", url);
}
std::string open_with_unsupported() {
    return "opening an address with a chosen program is not supported";
}
std::string no_update_checked() {
    return "no update is pending: check for one first";
}
std::string wrong_type(std::string_view key, std::string_view expected) {
    return fmt::format("`{}` must be {}", key, expected);
}
std::string holds_nul(std::string_view key) {
    return fmt::format("`{}` must not contain a NUL character", key);
}

}  // namespace messages

// Writes compact JSON: an indent of -1 gives no line breaks, and false leaves non-ASCII characters
// unescaped. The replace handler is needed because the default one throws on invalid UTF-8, which
// would leave the page without an answer.
std::string dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A required text argument of a service operation.
std::expected<std::string, std::string> text_arg(std::string_view command, const json& args,
                                                 std::string_view key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) {
        return std::unexpected(brindlecove::commands::dispatch_errors::missing_key(command, key));
    }
    if (!it->is_string()) {
        return std::unexpected(brindlecove::commands::dispatch_errors::invalid_arg(
            command, key, fmt::format("invalid type: {}, expected a string", it->type_name())));
    }
    return it->get<std::string>();
}

// Keeps three cases apart: an error for a wrong type, an empty optional for a missing key or null,
// and a filled one for text, which may be empty. Callers therefore unwrap twice, first the
// expected and then the optional.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object,
                                                                     std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::optional<std::string>();
    }
    if (!it->is_string()) {
        return std::unexpected(messages::wrong_type(key, "a string"));
    }
    return std::optional<std::string>(it->get<std::string>());
}

std::expected<bool, std::string> optional_flag(const json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return false;
    }
    if (!it->is_boolean()) {
        return std::unexpected(messages::wrong_type(key, "a boolean"));
    }
    return it->get<bool>();
}

}  // namespace

// Only the command name is mandatory. {"cmd":"x"} gives a Message with empty args, and so does an
// args value that is not an object, such as a list. Code further on can rely on args being an
// object.
std::expected<Message, std::string> parse_message(std::string_view text) {
    auto parsed = support::json::parse_json(text);
    if (!parsed) {
        return std::unexpected(messages::unreadable(parsed.error().to_string()));
    }
    if (!parsed->is_object()) {
        return std::unexpected(messages::unreadable("not an object"));
    }
    auto cmd = parsed->find("cmd");
    if (cmd == parsed->end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
        return std::unexpected(messages::unreadable("no command name"));
    }
    Message message{cmd->get<std::string>(), json::object()};
    if (auto args = parsed->find("args"); args != parsed->end() && args->is_object()) {
        message.args = std::move(*args);
    }
    return message;
}

// Written around the value, not through a copy of it inside an object: an answer can be a whole
// cache.
std::string encode_answer(const Answer& answer) {
    std::string text = answer.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
    text += dump(answer.value);
    text += '}';
    return text;
}

// Missing or null options give a dialog with the defaults. The first wrong type found ends the
// reading, so half-filled options are not returned.
std::expected<DialogOptions, std::string> parse_dialog_options(const json& args) {
    DialogOptions options;
    auto it = args.find("options");
    if (it == args.end() || it->is_null()) {
        return options;
    }
    if (!it->is_object()) {
        return std::unexpected(messages::wrong_type("options", "an object"));
    }
    const json& object = *it;
    auto title = optional_text(object, "title");
    auto default_path = optional_text(object, "defaultPath");
    auto multiple = optional_flag(object, "multiple");
    auto directory = optional_flag(object, "directory");
    // Text and flag results have different types, hence two loops. The first failure in the order
    // title, defaultPath, multiple, directory is the one reported, and after both loops the four
    // results can be dereferenced.
    for (const auto* failed : {&title, &default_path}) {
        if (!*failed) {
            return std::unexpected(failed->error());
        }
    }
    for (const auto* failed : {&multiple, &directory}) {
        if (!*failed) {
            return std::unexpected(failed->error());
        }
    }
    // The dialog reads the path only up to a NUL.
    if (*default_path && runtime::input_guard::has_nul(**default_path)) {
        return std::unexpected(messages::holds_nul("defaultPath"));
    }
    options.title = *title;
    options.default_path = *default_path;
    options.multiple = *multiple;
    options.directory = *directory;
    if (auto filters = object.find("filters"); filters != object.end() && !filters->is_null()) {
        if (!filters->is_array()) {
            return std::unexpected(messages::wrong_type("filters", "a list"));
        }
        for (const json& filter : *filters) {
            if (!filter.is_object()) {
                return std::unexpected(messages::wrong_type("filters", "a list of objects"));
            }
            auto name = optional_text(filter, "name");
            if (!name) {
                return std::unexpected(name.error());
            }
            FileFilter entry{name->value_or(""), {}};
            auto extensions = filter.find("extensions");
            // Extensions that are absent or not a list leave the filter with none and raise no
            // error. Inside a list, one element that is not text rejects the whole options object.
            if (extensions != filter.end() && extensions->is_array()) {
                for (const json& extension : *extensions) {
                    if (!extension.is_string()) {
                        return std::unexpected(
                            messages::wrong_type("extensions", "a list of strings"));
                    }
                    entry.extensions.push_back(extension.get<std::string>());
                }
            }
            options.filters.push_back(std::move(entry));
        }
    }
    return options;
}

// One counter serves all events, so two listeners do not share an id even when they listen to
// different events.
std::uint64_t Listeners::add(const std::string& event) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    listeners_[event].insert(id);
    return id;
}

void Listeners::remove(const std::string& event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) {
        return;
    }
    it->second.erase(id);
    // Empty sets are dropped because any() looks only for an entry of the event; a set left empty
    // would still count as a listener.
    if (it->second.empty()) {
        listeners_.erase(it);
    }
}

bool Listeners::any(std::string_view event) const {
    std::lock_guard lock(mutex_);
    return listeners_.find(event) != listeners_.end();
}

// Nothing is launched until both tests pass. With the declared opener scope, an address starting
// with ftp: matches no pattern and is refused here.
std::expected<void, std::string> open_url(const page::permissions::Scope& scope,
                                          std::string_view url, Desktop& desktop) {
    // The desktop reads the address only up to a NUL, which is not what the scope admitted.
    if (runtime::input_guard::has_nul(url)) {
        return std::unexpected(messages::holds_nul("url"));
    }
    if (!page::permissions::url_in_scope(scope, url)) {
        return std::unexpected(messages::url_not_allowed(url));
    }
    return desktop.launch_default(url);
}

Channel::Channel(Setup setup) : setup_(std::move(setup)) {}

// Splits calls by the prefix of their name. A service operation needs at least one matching grant
// from the permission lists, while any other name is judged by page and window alone. Both
// refusals use the same text and come before the arguments are examined.
void Channel::receive(std::string_view window, bool local_page, Message message,
                      brindlecove::commands::Responder respond) const {
    const std::string& name = message.command;
    if (name.starts_with(kPluginPrefix)) {
        if (setup_.lists->resolve(name, window, window, local_page).empty()) {
            respond(Answer::failure(page::permissions::refusal(name)));
            return;
        }
        service_call(message, std::move(respond));
        return;
    }
    // The application's own commands come only from the embedded page of `main`.
    if (!local_page || window != page::app_config::kMainWindowLabel) {
        respond(Answer::failure(page::permissions::refusal(name)));
        return;
    }
    // The handler keeps the responder only when it takes the call.
    brindlecove::commands::Responder kept = respond;
    // A copy is handed over, since moving respond itself would leave nothing to answer with when
    // the handler returns false. A handler returning false must not have answered, or the call
    // would get two answers.
    if (!setup_.commands(
            brindlecove::commands::Invocation{name, std::move(message.args), std::move(kept)})) {
        respond(Answer::failure(brindlecove::commands::dispatch_errors::not_found(name)));
    }
}

// Expects operations that receive has already admitted. A grant alone does not make an operation
// work: plugin:window|title is allowed by the compiled lists but has no branch here, so it ends in
// the unavailable answer.
void Channel::service_call(const Message& message, brindlecove::commands::Responder respond) const {
    const std::string& name = message.command;
    const json& args = message.args;
    // This refers to respond without owning it, so it must not be called after respond has been
    // moved away, as happens in the last step of the dialog and updater branches.
    auto fail = [&](std::string text) { respond(Answer::failure(std::move(text))); };
    const page::app_config::Config& config = *setup_.config;

    if (name == "plugin:event|listen") {
        auto event = text_arg(name, args, "event");
        if (!event) {
            return fail(event.error());
        }
        respond(Answer::success(setup_.listeners->add(*event)));
    } else if (name == "plugin:event|unlisten") {
        auto event = text_arg(name, args, "event");
        auto id = args.find("eventId");
        if (!event) {
            return fail(event.error());
        }
        // A negative number, a fraction or text gets the same answer as a missing eventId.
        if (id == args.end() || !id->is_number_unsigned()) {
            return fail(brindlecove::commands::dispatch_errors::missing_key(name, "eventId"));
        }
        setup_.listeners->remove(*event, id->get<std::uint64_t>());
        respond(Answer::success(nullptr));
    } else if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
        auto event = text_arg(name, args, "event");
        if (!event) {
            return fail(event.error());
        }
        auto payload = args.find("payload");
        // emit_to is treated like emit, and no target is read from its arguments. A missing
        // payload is delivered as JSON null.
        setup_.events(*event,
                      payload == args.end() ? ordered_json() : support::json::ordered(*payload));
        respond(Answer::success(nullptr));
    } else if (name == "plugin:opener|open_url") {
        auto url = text_arg(name, args, "url");
        if (!url) {
            return fail(url.error());
        }
        if (auto with = args.find("with"); with != args.end() && !with->is_null()) {
            return fail(messages::open_with_unsupported());
        }
        auto opened = open_url(setup_.lists->scope_of("opener"), *url, *setup_.desktop);
        opened ? respond(Answer::success(nullptr)) : fail(opened.error());
    } else if (name == "plugin:opener|reveal_item_in_dir") {
        auto path = text_arg(name, args, "path");
        if (!path) {
            return fail(path.error());
        }
        if (runtime::input_guard::has_nul(*path)) {
            return fail(messages::holds_nul("path"));
        }
        auto shown = setup_.desktop->reveal(*path);
        shown ? respond(Answer::success(nullptr)) : fail(shown.error());
    } else if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
        auto options = parse_dialog_options(args);
        if (!options) {
            return fail(brindlecove::commands::dispatch_errors::invalid_arg(name, "options",
                                                                            options.error()));
        }
        // The responder is given away because the user may choose long after this function has
        // returned.
        setup_.desktop->file_dialog(name.ends_with("open") ? DialogKind::Open : DialogKind::Save,
                                    *options, std::move(respond));
    } else if (name.starts_with("plugin:updater|")) {
        update_call(name.substr(std::string_view("plugin:updater|").size()), std::move(respond));
    } else if (name == "plugin:app|name") {
        respond(Answer::success(config.package.product_name));
    } else if (name == "plugin:app|version") {
        respond(Answer::success(config.package.version));
    } else if (name == "plugin:app|identifier") {
        respond(Answer::success(config.identifier));
    } else if (name == "plugin:app|shell_version") {
        respond(Answer::success(config.package.version));
    } else {
        fail(messages::unavailable(name));
    }
}

void Channel::update_call(const std::string& operation,
                          brindlecove::commands::Responder respond) const {
    const runtime::updater::Updater* updater = setup_.updater;
    if (updater == nullptr || !setup_.spawn_blocking) {
        respond(Answer::failure(messages::unavailable("plugin:updater|" + operation)));
        return;
    }
    std::optional<runtime::updater::Release> pending;
    {
        std::lock_guard lock(update_->mutex);
        // The copy fixes which release this call works on, even if another check replaces the
        // stored one before the job runs.
        pending = update_->release;
    }
    if (operation != "check" && !pending) {
        respond(Answer::failure(messages::no_update_checked()));
        return;
    }
    std::string current = setup_.config->package.version;
    // The job captures no this. Its share of update_ keeps the state alive even if the Channel
    // goes first, but updater is a plain pointer, so the service behind it must outlive the job.
    setup_.spawn_blocking(
        [updater, operation, pending, current, state = update_, respond = std::move(respond)] {
            if (operation == "check") {
                auto found = updater->check();
                if (!found) {
                    return respond(Answer::failure(found.error()));
                }
                {
                    std::lock_guard lock(state->mutex);
                    // A check that finds nothing stores an empty optional and so clears an earlier
                    // release, while a failed check leaves it in place. The lock covers this
                    // assignment only, so other calls do not wait for the network.
                    state->release = *found;
                }
                return respond(Answer::success(*found ? runtime::updater::to_json(**found, current)
                                                      : nlohmann::ordered_json()));
            }
            if (operation == "download" || operation == "download_and_install") {
                if (auto downloaded = updater->download(*pending); !downloaded) {
                    return respond(Answer::failure(downloaded.error()));
                }
                if (operation == "download") {
                    return respond(Answer::success(nullptr));
                }
            }
            // Reached by install directly and by download_and_install after its download
            // succeeded. A new updater operation needs its own branch before this point, since
            // whatever is left over is installed.
            auto installed = updater->install(*pending);
            respond(installed ? Answer::success(nullptr) : Answer::failure(installed.error()));
        });
}

}  // namespace brindlecove::page::channel
