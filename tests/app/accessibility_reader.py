#!/usr/bin/python3
"""Reads one program's accessibility tree and events over AT-SPI, as a screen reader gets them.

Usage: accessibility_reader.py PID

Writes JSON lines to standard output: {"ready": true} once it listens to events (of the whole
session, each with the process it came from: the program's page lives in a process of its own),
then {"event": ...} for each change a screen reader is told of (a child added or removed, a text
changed) and {"tree": [...]} for each "tree" line read on standard input: every object of the
program's newest window, with its role, name, description, text, live attributes and the nearest
of its ancestors that has a name. It ends when standard input ends.
"""

import json
import sys

import pyatspi
from gi.repository import GLib

CONTROLS = {"push button", "toggle button", "check box", "radio button", "entry", "combo box",
            "link", "page tab", "spin button", "password text", "menu item"}


def say(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def text_of(accessible):
    try:
        return accessible.queryText().getText(0, -1)
    except Exception:
        return None


def attributes_of(accessible):
    try:
        return dict(a.split(":", 1) for a in accessible.getAttributes() if ":" in a)
    except Exception:
        return {}


def the_program(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def described(accessible):
    """The object as a screen reader reads it; None for one gone meanwhile."""
    try:
        attributes = attributes_of(accessible)
        return {
            "role": accessible.getRoleName(),
            "name": accessible.name or "",
            "description": accessible.description or "",
            "text": text_of(accessible),
            "live": attributes.get("container-live") or attributes.get("live") or "",
            "tag": attributes.get("tag", ""),
            "id": attributes.get("id", ""),
        }
    except Exception:
        return None


def tree(pid):
    nodes = []
    seen = set()

    def walk(accessible, group):
        # An object reached twice (a socket and its plug both list the page) is one object.
        if accessible in seen:
            return
        seen.add(accessible)
        node = described(accessible)
        if node is None:
            return
        node["group"] = group
        node["control"] = node["role"] in CONTROLS
        nodes.append(node)
        inner = group if node["control"] or not node["name"] else {"role": node["role"],
                                                                    "name": node["name"]}
        for child in accessible:
            if child is not None:
                walk(child, inner)

    app = the_program(pid)
    if app is not None:
        # What was read of the tree before may be gone: every object is asked anew.
        app.clear_cache()
        # The program's newest window that is shown: windows opened before it in the same
        # process may still be there.
        windows = [w for w in app if w is not None and w.getState().contains(pyatspi.STATE_SHOWING)]
        if windows:
            walk(windows[-1], {"role": app.getRoleName(), "name": app.name or ""})
    return nodes


def main():
    pid = int(sys.argv[1])

    def on_event(event):
        source = described(event.source)
        if source is None:
            return
        child = event.any_data if hasattr(event.any_data, "getRoleName") else None
        try:
            pid = event.source.get_application().get_process_id()
        except Exception:
            pid = 0
        say({"event": {"type": event.type, "source": source, "pid": pid,
                       "child": described(child) if child is not None else None,
                       "detail": event.any_data if isinstance(event.any_data, str) else None}})

    pyatspi.Registry.registerEventListener(on_event, "object:children-changed",
                                           "object:text-changed")

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            pyatspi.Registry.stop()
            return False
        if line.strip() == "tree":
            say({"tree": tree(pid)})
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    GLib.idle_add(lambda: say({"ready": True}) and False)
    pyatspi.Registry.start()


main()
