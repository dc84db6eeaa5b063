#!/usr/bin/python3
"""Prints what a screen reader sees of the running applications, through the
accessibility bus (AT-SPI) that the session bus (DBUS_SESSION_BUS_ADDRESS)
leads to: one line per accessible object,
"APPLICATION<TAB>WINDOW<TAB>ROLE<TAB>NAME<TAB>X,Y,WIDTH,HEIGHT" (where it is on
the screen), for every visible object in every application's windows.

usage: a11y_tree.py [APPLICATION]   (only that application; all without)
Exit status 0, 1 when the bus has no registry to ask.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 40


def walk(node, app_name, window_name, depth, out):
    if node is None or depth > MAX_DEPTH:
        return
    try:
        role = node.get_role_name()
        name = node.get_name() or ""
        states = node.get_state_set()
        count = node.get_child_count()
        box = node.get_extents(Atspi.CoordType.SCREEN)
    except gi.repository.GLib.Error:
        return
    if not states.contains(Atspi.StateType.SHOWING) and depth > 1:
        return
    if depth == 1:
        window_name = name
    if depth >= 1:
        where = f"{box.x},{box.y},{box.width},{box.height}"
        out.append("\t".join([app_name, window_name, role, name.replace("\n", " "), where]))
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        walk(child, app_name, window_name, depth + 1, out)


def main():
    wanted = sys.argv[1] if len(sys.argv) > 1 else None
    desktop = Atspi.get_desktop(0)
    if desktop is None:
        return 1
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        name = app.get_name() or ""
        if wanted is None or name == wanted:
            walk(app, name, "", 0, out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
