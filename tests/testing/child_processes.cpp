/*
 * Counts the processes below the calling one that bear a given name. It first reads /proc into a
 * table from process id to parent and name, then climbs from each match through the parents.
 * Processes come and go while the table is filled, so both steps pass over what is missing.
 */
#include "testing/child_processes.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace brindlecove::testing {

std::size_t count_descendants_named(std::string_view name) {
    struct Entry {
        pid_t parent;
        std::string comm;
    };
    std::map<pid_t, Entry> table;
    std::error_code failed;
    for (std::filesystem::directory_iterator it("/proc", failed), end; !failed && it != end;
         it.increment(failed)) {
        const std::filesystem::path& item = it->path();
        const std::string id = item.filename().string();
        // /proc also holds entries that are no processes, such as "self" and "meminfo"; only names
        // made of digits go on to stol below.
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(item / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;  // gone meanwhile
        // "PID (COMM) STATE PPID …", where COMM may hold spaces and parentheses.
        const auto open = line.find('(');
        // Searching from the end finds the bracket that closes the name: "7 (a) b) S 1" gives the
        // name "a) b" and the parent 1.
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (!(rest >> state >> parent))
            continue;
        table[static_cast<pid_t>(std::stol(id))] = {parent,
                                                    line.substr(open + 1, close - open - 1)};
    }
    const pid_t self = ::getpid();
    std::size_t count = 0;
    for (const auto& [pid, entry] : table) {
        if (entry.comm != name)
            continue;
        // The climb starts at the parent, so this process never counts itself. If it is 100, a
        // match 300 under 200 under 100 climbs to 200, then 100, and counts once.
        for (pid_t up = entry.parent; up > 1;) {
            if (up == self) {
                ++count;
                break;
            }
            auto it = table.find(up);
            if (it == table.end())
                break;
            up = it->second.parent;
        }
    }
    return count;
}

}  // namespace brindlecove::testing
