"""Prints, as JSON, the accessible tree of the application with process id argv[1] as a screen
reader sees it over AT-SPI; with `--find NAME`, where the first object named NAME is on the screen
instead: [x, y, width, height], or null. Run with the system's Python, which has pyatspi
(python3-pyatspi).

Each object: its path of child indices from the application, role, name, states, and for
column headers and headings their text. Objects of the web page live in the engine's web
process and are reached through the view, as an assistive technology reaches them."""

import json
import sys

import pyatspi

KEEP_TEXT = {"column header", "heading"}


def text_of(accessible):
    try:
        text = accessible.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return ""


def walk(accessible, path, out, depth_left):
    states = accessible.getState().getStates()
    entry = {"path": path, "role": accessible.getRoleName(), "name": accessible.name,
             "states": sorted(pyatspi.stateToString(s) for s in states)}
    if entry["role"] in KEEP_TEXT:
        entry["text"] = text_of(accessible)
    out.append(entry)
    if depth_left == 0:
        return
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            walk(child, path + [index], out, depth_left - 1)


def find_named(accessible, name, depth_left):
    if accessible.name == name:
        return accessible
    if depth_left == 0:
        return None
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        found = find_named(child, name, depth_left - 1) if child is not None else None
        if found is not None:
            return found
    return None


def application_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None and application.get_process_id() == pid:
            return application
    return None


def main():
    application = application_of(int(sys.argv[1]))
    if len(sys.argv) == 4 and sys.argv[2] == "--find":
        target = find_named(application, sys.argv[3], 40) if application is not None else None
        extents = target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS) if target is not None else None
        json.dump([extents.x, extents.y, extents.width, extents.height] if extents else None, sys.stdout)
        return 0
    out = None
    if application is not None:
        out = []
        walk(application, [], out, 40)
    json.dump(out, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
