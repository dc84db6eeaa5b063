#!/usr/bin/python3
"""The menus of an application's windows as a screen reader reaches them
(the menu bars that show, with every entry, open or not),
through the accessibility bus (AT-SPI) that the session bus
(DBUS_SESSION_BUS_ADDRESS) leads to, whether or not a menu is open.

usage: a11y_menu.py APPLICATION list
         one line per entry of every menu bar: "MENU<TAB>ROLE<TAB>NAME<TAB>STATES",
         STATES being "enabled" or "disabled", and "checked" for a marked entry
       a11y_menu.py APPLICATION choose NAME
         chooses the first entry with exactly that name, as the screen
         reader's "activate" does (its first action)
Exit status 0; 1 when there is no registry or no such entry.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 40
ENTRY_ROLES = {"menu item", "check menu item", "radio menu item", "separator", "menu"}
# What holds a menu's entries under the entry that opens it.
MENU_ROLES = {"menu", "popup menu"}


def children(node):
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return []
    out = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        if child is not None:
            out.append(child)
    return out


def menu_entries(node, menu, depth, out):
    """(menu title, entry) pairs under `node`, in order."""
    if depth > MAX_DEPTH:
        return
    for child in children(node):
        try:
            role = child.get_role_name()
            name = child.get_name() or ""
        except gi.repository.GLib.Error:
            continue
        if role == "menu bar":
            # A hidden menu bar is out of the user's reach.
            if child.get_state_set().contains(Atspi.StateType.SHOWING):
                menu_entries(child, "", depth + 1, out)
        elif menu is not None and role in ENTRY_ROLES:
            # A menu bar's entry holds its menu, whose entries come after it.
            submenus = [c for c in children(child) if c.get_role_name() in MENU_ROLES]
            out.append((menu, child))
            for submenu in submenus:
                menu_entries(submenu, name, depth + 1, out)
            if role == "menu" and not submenus:
                menu_entries(child, name, depth + 1, out)
        else:
            menu_entries(child, menu, depth + 1, out)


def application(name):
    desktop = Atspi.get_desktop(0)
    if desktop is None:
        return None
    for app in children(desktop):
        if (app.get_name() or "") == name:
            return app
    return None


def states_of(entry):
    states = entry.get_state_set()
    words = ["enabled" if states.contains(Atspi.StateType.ENABLED) else "disabled"]
    if states.contains(Atspi.StateType.CHECKED):
        words.append("checked")
    return " ".join(words)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    app = application(sys.argv[1])
    if app is None:
        return 1
    entries = []
    menu_entries(app, None, 0, entries)
    if sys.argv[2] == "list":
        for menu, entry in entries:
            name = (entry.get_name() or "").replace("\n", " ")
            role = entry.get_role_name()
            if any(c.get_role_name() in MENU_ROLES for c in children(entry)):
                role = "menu"
            print("\t".join([menu, role, name, states_of(entry)]))
        return 0
    if sys.argv[2] == "choose" and len(sys.argv) == 4:
        for _, entry in entries:
            if (entry.get_name() or "") == sys.argv[3] and entry.get_role_name() != "menu":
                if entry.get_n_actions() > 0:
                    entry.do_action(0)
                    return 0
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
