/*
 * Derives a row's JSON argument key in one pass, dropping each underscore and raising an ASCII
 * lower-case letter that follows it.
 */
#include "commands/command_row.hpp"

namespace brindlecove::commands {

std::string camel_case_key(std::string_view parameter_name) {
    std::string key;
    key.reserve(parameter_name.size());
    bool upper_next = false;
    for (char c : parameter_name) {
        if (c == '_') {
            // A leading underscore raises nothing: `_path` gives `path`.
            upper_next = !key.empty();
            continue;
        }
        if (upper_next && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        upper_next = false;
        key.push_back(c);
    }
    return key;
}

}  // namespace brindlecove::commands
