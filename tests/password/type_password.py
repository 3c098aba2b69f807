#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Types passwords into odrview's password popup the way a screen reader
would (AT-SPI): finds the application "odrview", its password field and the
popup's OK button, sets the text and presses the button. Every password but
the last is expected to be refused: the warning alert's OK is pressed too.

usage: type_password.py PASSWORD... (the last one right)
Exit 0 when all were typed, 1 when the popup or the alert did not show in time.
"""
import sys
import time

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find_popup():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.name != "odrview":
            continue
        field = None
        for node in walk(app):
            if node.getRole() == pyatspi.ROLE_PASSWORD_TEXT:
                field = node
                break
        if field is None:
            continue
        dialog = field.parent
        while dialog is not None and dialog.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME,
                                                              pyatspi.ROLE_WINDOW):
            dialog = dialog.parent
        ok = None
        for node in walk(dialog or app):
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == "OK":
                ok = node
                break
        if ok is not None:
            return field, ok
    return None


def find_alert_ok():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.name != "odrview":
            continue
        for node in walk(app):
            if node.getRole() == pyatspi.ROLE_ALERT:
                for child in walk(node):
                    if child.getRole() == pyatspi.ROLE_PUSH_BUTTON and child.name == "OK":
                        return child
    return None


def wait_for(find, timeout=60.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            found = find()
        except Exception:
            found = None
        if found:
            return found
        time.sleep(0.3)
    return None


def main():
    passwords = sys.argv[1:]
    for i, password in enumerate(passwords):
        found = wait_for(find_popup)
        if not found:
            print("type_password: no password popup", file=sys.stderr)
            return 1
        field, ok = found
        field.queryEditableText().setTextContents(password)
        ok.queryAction().doAction(0)
        if i + 1 < len(passwords):
            alert_ok = wait_for(find_alert_ok)
            if not alert_ok:
                print("type_password: no alert for a wrong password", file=sys.stderr)
                return 1
            alert_ok.queryAction().doAction(0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
