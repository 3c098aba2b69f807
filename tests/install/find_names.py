#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Waits until the running odrview shows controls with every given accessible
name (over AT-SPI, as a screen reader sees them).

usage: find_names.py TIMEOUT_SECONDS NAME...
Exit 0 when all were found, 1 otherwise (the names found are printed)."""
import sys
import time

import pyatspi


def names_of_app():
    found = set()
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "odrview":
            continue
        stack = [(app, 0)]
        while stack:
            node, depth = stack.pop()
            try:
                found.add(node.name)
                if depth < 30:
                    stack.extend((node.getChildAtIndex(i), depth + 1) for i in range(node.childCount))
            except Exception:
                continue
    return found


def main():
    timeout = float(sys.argv[1])
    wanted = set(sys.argv[2:])
    end = time.monotonic() + timeout
    seen = set()
    while time.monotonic() < end:
        try:
            seen = names_of_app()
        except Exception:
            seen = set()
        if wanted <= seen:
            return 0
        time.sleep(0.3)
    print("missing:", sorted(wanted - seen), "seen:", sorted(n for n in seen if n), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
