#!/usr/bin/env python3
"""Writes a compile database that names every source, for editors.

CMake's own database (compile_commands.json in the build folder) names what the build compiles:
a batch of one folder's sources (cmake/Batches.cmake), or a unity source of CMake's, is one
entry there, and the sources it includes have none. Here each such entry becomes one entry per
included source, with the batch's own command (its object named after the source), and every other entry is
kept as it is.

    compile_database.py IN OUT BATCH_FOLDER [EXTRA...]

A file is a batch when it lies in BATCH_FOLDER or is one of CMake's unity sources. Its
`#include "..."` lines are found as the compiler finds them: beside the batch, then in the
command's -iquote, -I, -isystem and -idirafter folders, in that order. Each EXTRA is a file of
further entries (a JSON list) that no build step compiles, such as the cases of the compile checks.
"""

import json
import os
import re
import shlex
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"\s*$')
UNITY = re.compile(r"/Unity/unity_[0-9]+_(c|cxx)\.(c|cxx)$")
SEARCH_OPTIONS = ("-iquote", "-I", "-isystem", "-idirafter")


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def search_folders(arguments, directory):
    by_option = {option: [] for option in SEARCH_OPTIONS}
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        for option in SEARCH_OPTIONS:
            if argument == option and index + 1 < len(arguments):
                by_option[option].append(arguments[index + 1])
                index += 1
                break
            if argument.startswith(option) and len(argument) > len(option):
                by_option[option].append(argument[len(option):])
                break
        index += 1
    folders = [folder for option in SEARCH_OPTIONS for folder in by_option[option]]
    return [os.path.normpath(os.path.join(directory, folder)) for folder in folders]


def members(batch, arguments, directory):
    folders = [os.path.dirname(batch)] + search_folders(arguments, directory)
    found = []
    with open(batch, encoding="utf-8") as text:
        for line in text:
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(1)
            if os.path.isabs(name):
                # CMake's unity sources name each source by its path, a generated one
                # perhaps before it is generated.
                found.append(os.path.normpath(name))
                continue
            candidates = [os.path.join(folder, name) for folder in folders]
            for candidate in candidates:
                if os.path.isfile(candidate):
                    found.append(os.path.normpath(candidate))
                    break
            else:
                raise SystemExit(f"compile_database.py: {batch} includes {name}, found nowhere")
    return found


def is_batch(path, batch_folder):
    return path.startswith(batch_folder + os.sep) or UNITY.search(path) is not None


def expand(entries, batch_folder):
    result = []
    for entry in entries:
        directory = entry["directory"]
        path = os.path.normpath(os.path.join(directory, entry["file"]))
        arguments = arguments_of(entry)
        if not is_batch(path, batch_folder):
            result.append({"directory": directory, "arguments": arguments, "file": path})
            continue
        for source in members(path, arguments, directory):
            own = []
            for index, argument in enumerate(arguments):
                if os.path.normpath(os.path.join(directory, argument)) == path:
                    argument = source
                elif index > 0 and arguments[index - 1] == "-o":
                    # An object of its own, so that a tool that runs the command leaves the
                    # batch's object alone: <batch object without .o>/<source's name>.o.
                    argument = os.path.join(os.path.splitext(argument)[0],
                                            os.path.basename(source) + ".o")
                own.append(argument)
            result.append({"directory": directory, "arguments": own, "file": source})
    return result


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    source, output, batch_folder = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    with open(source, encoding="utf-8") as text:
        entries = json.load(text)
    for extra in sys.argv[4:]:
        with open(extra, encoding="utf-8") as text:
            entries += json.load(text)
    content = json.dumps(expand(entries, batch_folder), indent=1) + "\n"
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(output + ".new", "w", encoding="utf-8") as text:
        text.write(content)
    os.replace(output + ".new", output)


if __name__ == "__main__":
    main()
