#!/usr/bin/python3
# Prints the accessible tree of a running application as assistive technology reads it over
# the AT-SPI bus, one line a node: role|name|description|states|value.
#   atspi_tree.py APP_NAME
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_app(name, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app and (app.get_name() or "").lower() == name.lower():
                return app
        time.sleep(0.3)
    return None


def dump(node, depth=0):
    try:
        states = node.get_state_set()
        flags = [label for state, label in ((Atspi.StateType.ENABLED, "enabled"), (Atspi.StateType.SHOWING, "showing"),
                                                        (Atspi.StateType.FOCUSED, "focused"))
                 if states.contains(state)]
        value = ""
        v = node.get_value_iface()
        if v is not None:
            value = "%g" % v.get_current_value()
        name = (node.get_name() or "").replace("\n", " ")
        print("%s%s|%s|%s|%s|%s" % ("  " * depth, node.get_role_name(), name, node.get_description() or "",
                                    ",".join(flags), value))
        for i in range(node.get_child_count()):
            dump(node.get_child_at_index(i), depth + 1)
    except Exception as e:  # a node gone while it was read
        print("%s(gone: %s)" % ("  " * depth, e))


app = find_app(sys.argv[1] if len(sys.argv) > 1 else "daxren")
if app is None:
    print("no application")
    sys.exit(1)
dump(app)
