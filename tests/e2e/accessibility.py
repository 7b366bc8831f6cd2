"""The program as an assistive technology sees it, over AT-SPI on the display's session bus: its
accessible tree, and where a named object is on the screen (to click it as a user would)."""

import json
import os
import subprocess

from x_display import session_environment

# pyatspi comes with the system's Python (python3-pyatspi), not with whichever runs the tests.
ATSPI_PYTHON = os.environ.get("ATSPI_PYTHON", "/usr/bin/python3")
TREE_TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools", "accessible_tree.py")


def _tool(display, *args):
    env = dict(session_environment(display), PATH=os.environ.get("PATH", "/usr/bin:/bin"))
    result = subprocess.run([ATSPI_PYTHON, TREE_TOOL, *map(str, args)], env=env, capture_output=True, text=True,
                            timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"the accessibility tool failed: {result.stderr}")
    return json.loads(result.stdout)


def accessible_tree(display, pid):
    """The program's objects (path, role, name, states, and text where kept), or None while it has
    none on the bus."""
    return _tool(display, pid)


def on_screen(display, pid, name):
    """Where the first object named `name` is: (x, y, width, height) on the screen, or None."""
    found = _tool(display, pid, "--find", name)
    return tuple(found) if found else None


def is_below(entry, ancestor):
    return entry["path"][:len(ancestor["path"])] == ancestor["path"] and entry is not ancestor
