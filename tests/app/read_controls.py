#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads and drives the running odrview over AT-SPI, as a screen reader and a
voice-control user do: the main window's buttons by the names they show (or
their short names), the time text by the time it shows, the map's buttons
under the main window (pressed), and the export dialog's result by its text;
and from the keyboard: Alt to the menu bar and Esc back while a row plays
(also from each of the map's buttons, with a menu opened and closed),
Settings -> Load... with its chooser cancelled and with a file typed in,
Folder... with its chooser cancelled and with a card's path typed in.

usage: read_controls.py VIEWER_STDOUT_FILE [SECONDS_PER_EVENT [VIEWER_STDERR_FILE]]
VIEWER_STDERR_FILE, when given, holds the toolkit's log of the mouse presses
the viewer received (QT_LOGGING_RULES with qt.qpa.input.events=true): with it
a double click that the window system did not pass on whole is sent again.
ODR_TEST_SECOND_CARD names a second card's folder, typed into Folder...'s
chooser (the first card is typed back afterwards).
Exit 0 when everything was found as expected, 1 otherwise (each fault printed).
"""
import re
import sys
import time

import pyatspi

faults = []
GUIDE = "Show the car's position on a map while a recording plays."


def fault(text):
    faults.append(text)
    print("FAIL:", text, file=sys.stderr)


def walk(node, depth=0):
    if node is None or depth > 40:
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


def app():
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == "odrview":
            return a
    return None


def main_frame():
    a = app()
    if a is None:
        return None
    for i in range(a.childCount):
        w = a.getChildAtIndex(i)
        if w is not None and w.getRole() == pyatspi.ROLE_FRAME and w.name == "odrview":
            return w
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


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(root, role, name=None, test=None):
    for node in walk(root):
        try:
            if node.getRole() != role or (name is not None and node.name != name):
                continue
            if test is None or test(node):
                return node
        except Exception:
            continue
    return None


def press(node):
    node.queryAction().doAction(0)


# A button that shows a state (on or off) is read as a toggle button or a
# check box.
BUTTON_ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX)


def find_button(root, name, test=None):
    """A button by name, whether or not it shows a state."""
    for role in BUTTON_ROLES:
        b = find(root, role, name, test)
        if b is not None:
            return b
    return None


# --- the keyboard: Tab order, keys of the list, full screen -------------------
KEY_TAB, KEY_SPACE, KEY_ESC = 0xff09, 0x20, 0xff1b
KEY_UP, KEY_DOWN, KEY_PAGE_DOWN, KEY_HOME, KEY_END = 0xff52, 0xff54, 0xff56, 0xff50, 0xff57
CONTROL_ROLES = BUTTON_ROLES + (pyatspi.ROLE_SLIDER, pyatspi.ROLE_TABLE)


def find_named(root, name):
    for node in walk(root):
        try:
            if node.name == name:
                return node
        except Exception:
            continue
    return None


def type_key(sym):
    pyatspi.Registry.generateKeyboardEvent(sym, None, pyatspi.KEY_SYM)


def focused_text(root):
    """The text field under root that has the keyboard."""
    return find(root, pyatspi.ROLE_TEXT, test=lambda n: n.getState().contains(pyatspi.STATE_FOCUSED))


def type_into(root, text, what):
    """Types text into the empty text field of root that has the keyboard,
    once one has it; True once the field shows text whole (what names it
    in a fault)."""
    field = wait_for(lambda: focused_text(root), 30)
    if field is None:
        fault("%s: no text field has the keyboard" % what)
        return False
    if not wait_for(lambda: field.queryText().getText(0, -1) == "", 30):
        fault("%s: the field is not empty (%r)" % (what, field.queryText().getText(0, -1)))
        return False
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    if not wait_for(lambda: field.queryText().getText(0, -1) == text, 30):
        fault("%s does not arrive (the field reads %r)" % (what, field.queryText().getText(0, -1)))
        return False
    return True


def focused_control(frame):
    for node in walk(frame):
        try:
            if node.getRole() in CONTROL_ROLES and node.getState().contains(pyatspi.STATE_FOCUSED):
                return node
        except Exception:
            continue
    return None


def focus_list(frame):
    table = find(frame, pyatspi.ROLE_TABLE, "Recordings")
    if table is None:
        fault("no list named 'Recordings'")
        return None
    # The list offers no focus action of its own: where it has not the
    # keyboard, a click on its selected row (already open) gives it.
    table.queryComponent().grabFocus()
    if not wait_for(lambda: table.getState().contains(pyatspi.STATE_FOCUSED), 3):
        rows = list(table.queryTable().getSelectedRows())
        cell = table.queryTable().getAccessibleAt(rows[0] if rows else 0, 0)
        ext = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(ext.x + ext.width // 2, ext.y + ext.height // 2, "b1c")
    if not wait_for(lambda: table.getState().contains(pyatspi.STATE_FOCUSED), 30):
        f = focused_control(frame)
        fault("the list does not take the focus (the keyboard on %r)" % (f.name if f is not None else None))
        return None
    return table


def tab_until(frame, name, limit=25):
    """Types Tab until the control named name has the keyboard; the names of
    the controls passed on the way (None when it was never reached)."""
    passed = []
    last = "Recordings"
    for _ in range(limit):
        type_key(KEY_TAB)
        node = wait_for(lambda: (lambda n: n if n is not None and n.name != last else None)(focused_control(frame)), 30)
        if node is None:
            fault("Tab from %r moves the keyboard nowhere" % last)
            return None
        last = node.name
        passed.append(last)
        if last == name:
            return passed
    fault("Tab from the list never reaches %r (passed %s)" % (name, passed))
    return None


def time_shown(frame):
    label = find(frame, pyatspi.ROLE_LABEL, test=lambda n: n.description == "Time of the shown picture")
    return label.name if label is not None else ""


def seconds_of(text):
    m = re.search(r"(\d\d):(\d\d):(\d\d)", text)
    return int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3)) if m else None


def shows_row(frame, table, row, seconds):
    """The list selects row, and the time shown is within that row's event."""
    t = table.queryTable()
    if list(t.getSelectedRows()) != [row]:
        return False
    start = seconds_of(t.getAccessibleAt(row, 0).name)
    shown = seconds_of(time_shown(frame))
    return start is not None and shown is not None and 0 <= shown - start <= seconds + 2


def keyboard_tab_order(frame):
    """The focused Export opens its dialog with Space; Tab from the list
    reaches Play, Export and Settings in that order and then the map (where
    the keyboard stays)."""
    if focus_list(frame) is None or tab_until(frame, "Export") is None:
        return
    type_key(KEY_SPACE)
    dialog = wait_for(lambda: find(app(), pyatspi.ROLE_DIALOG, test=showing), 30)
    if dialog is None:
        fault("Space on the focused Export: no dialog")
        return
    cancel = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Cancel")
    if cancel is None:
        fault("no 'Cancel' in the export dialog")
        return
    press(cancel)
    if not wait_for(lambda: find(app(), pyatspi.ROLE_DIALOG, test=showing) is None, 30):
        fault("the export dialog stays after Cancel")
    if focus_list(frame) is None:
        return
    passed = tab_until(frame, "Show map")
    if passed is not None:
        at = [next((i for i, n in enumerate(passed) if n in names), -1)
              for names in (("Play", "Pause"), ("Export",), ("Settings",))]
        if -1 in at or at != sorted(at):
            fault("Tab from the list passes %s: not Play, Export and Settings in order" % passed)


# The toolkit reads two presses of the left button as a double click when
# the X server stamped them less than this apart (its default interval).
DOUBLE_CLICK_MS = 400
PRESS_LOGGED = re.compile(r"XI2 mouse press, button 1, time (\d+)")


def presses_received(viewer_err):
    """X server times of the left-button presses the viewer has received so
    far, from the toolkit's input log (None without that log)."""
    if viewer_err is None:
        return None
    try:
        with open(viewer_err, errors="replace") as f:
            return [int(t) for t in PRESS_LOGGED.findall(f.read())]
    except OSError:
        return []


def presses_told(got):
    """How many presses arrived and how far apart, for the log."""
    if not got:
        return "no press"
    if len(got) == 1:
        return "1 press"
    return "%d presses, %s ms apart" % (len(got), ", ".join(str(b - a) for a, b in zip(got, got[1:])))


def double_click(node, viewer_err, took_effect, attempts=3, budget=60.0):
    """A real mouse double click in the middle of node, True once
    took_effect() holds. The two presses pass through the window manager,
    which takes each press and hands it on (its click-to-focus grab); under
    load one of them can fail to reach the viewer, or they reach it too far
    apart for a double click. The viewer's input log tells: a double click
    that reached the viewer whole and did nothing is the viewer's fault, one
    that did not reach it whole is sent again. Each sending again is printed
    on the standard output (the test's log), passed or not; all the tries
    together take at most budget seconds, so that a failure is told within
    the test's time limit."""
    end = time.monotonic() + budget
    resent = False
    for attempt in range(attempts):
        before = len(presses_received(viewer_err) or [])
        ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
        if attempt == 0:
            pyatspi.Registry.generateMouseEvent(x, y, "b1d")
        else:
            # Sent again as two clicks a little apart, so that the window
            # manager has handed on the first press before the second comes.
            for i in range(2):
                pyatspi.Registry.generateMouseEvent(x, y, "b1c")
                if i == 0:
                    time.sleep(0.05)

        def received():
            got = presses_received(viewer_err)
            return None if got is None else got[before:]

        def left():
            return max(end - time.monotonic(), 1.0)
        # Either the effect, or both presses received and then the effect.
        if viewer_err is None or wait_for(lambda: took_effect() or len(received()) >= 2, min(30, left())):
            if wait_for(took_effect, min(30, left())):
                if resent:
                    print("note: double click %d took effect (%s)" % (attempt + 1, presses_told(received())),
                          flush=True)
                return True
        got = received()
        if got is None or (len(got) >= 2 and got[1] - got[0] < DOUBLE_CLICK_MS):
            return False
        if attempt + 1 == attempts or time.monotonic() >= end:
            print("note: double click %d did not reach the viewer whole (%s); no time left to send it again" % (
                attempt + 1, presses_told(got)), flush=True)
            return False
        print("note: double click %d reached the viewer as %s (a double click is two presses under %d ms apart): "
              "sent again" % (attempt + 1, presses_told(got), DOUBLE_CLICK_MS), flush=True)
        resent = True
    return False


def full_screen(frame, picture, table):
    """The picture fills the whole main window, the list hidden. Read as
    sizes: a state read that fails on a loaded bus comes back empty, which
    would look like a hidden list."""
    p = picture.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    f = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return p.width > 0 and p.height > 0 and (p.width, p.height) == (f.width, f.height) and not showing(table)


def keyboard_list_and_full_screen(frame, seconds, viewer_err=None):
    """Keys that move the list open the row they select and Space plays it;
    after full screen (a double click on the picture) and Esc, Down opens
    the next row."""
    table = focus_list(frame)
    if table is None:
        return
    last = table.queryTable().nRows - 1
    if last < 2:
        fault("the list has %d rows, too few for the keyboard checks" % (last + 1))
        return
    for sym, name, row in ((KEY_PAGE_DOWN, "Page Down", last), (KEY_HOME, "Home", 0), (KEY_END, "End", last),
                           (KEY_UP, "Up", last - 1)):
        type_key(sym)
        if not wait_for(lambda: shows_row(frame, table, row, seconds), 30):
            fault("%s: row %d not selected and shown (selected %s, time %r)" % (
                name, row, list(table.queryTable().getSelectedRows()), time_shown(frame)))
    type_key(KEY_SPACE)
    if not wait_for(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Pause"), 30):
        fault("Space in the list: not playing")
    elif not wait_for(lambda: shows_row(frame, table, last - 1, seconds), 30):
        fault("Space plays another row than the one selected (time %r)" % time_shown(frame))
    type_key(KEY_SPACE)
    if not wait_for(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Play"), 30):
        fault("Space again in the list: not paused")

    picture = find_named(frame, "Picture")
    if picture is None:
        fault("no picture named 'Picture'")
        return
    if not double_click(picture, viewer_err, lambda: full_screen(frame, picture, table)):
        p = picture.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        f = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        fault("double click on the picture: no full screen (picture %dx%d in a window %dx%d, presses received %s)" % (
            p.width, p.height, f.width, f.height, presses_received(viewer_err)))
        return
    type_key(KEY_ESC)
    if not wait_for(lambda: showing(table), 30):
        fault("Esc in full screen: the list does not come back")
        return
    type_key(KEY_DOWN)
    if not wait_for(lambda: shows_row(frame, table, last, seconds), 30):
        fault("after full screen and Esc, Down does not open the next row (selected %s, time %r)" % (
            list(table.queryTable().getSelectedRows()), time_shown(frame)))


def jump_to_the_end_while_paused(frame, seconds):
    """Paused on a row, End on the focused Position ends the event: the next
    row is opened. The rows opened after it (Down, Down in the list) each show
    their own time, and Space plays the row selected. Needs four rows from
    the one selected; leaves the last of them selected and paused. False
    when the player went wrong (the checks after it would meet its faults)."""
    table = focus_list(frame)
    if table is None:
        return False
    t = table.queryTable()
    selected = list(t.getSelectedRows())
    start = selected[0] if len(selected) == 1 else -1
    if start < 0 or start + 3 >= t.nRows:
        fault("jump to the end: row %r selected of %d, too few rows after it" % (selected, t.nRows))
        return False
    if tab_until(frame, "Position") is None:
        return False
    type_key(KEY_END)
    if not wait_for(lambda: shows_row(frame, table, start + 1, seconds), 30):
        fault("End on Position while paused: row %d not opened (selected %s, time %r)" % (
            start + 1, list(t.getSelectedRows()), time_shown(frame)))
        return False
    if focus_list(frame) is None:
        return False
    for row in (start + 2, start + 3):
        type_key(KEY_DOWN)
        if not wait_for(lambda: shows_row(frame, table, row, seconds), 30):
            fault("after a jump to the end, Down: row %d not shown (selected %s, time %r)" % (
                row, list(t.getSelectedRows()), time_shown(frame)))
            return False
    first = seconds_of(t.getAccessibleAt(start + 3, 0).name)
    type_key(KEY_SPACE)
    if not wait_for(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Pause"), 30):
        fault("after a jump to the end, Space in the list: not playing")
        return False
    # Played on past its first second, still within the row selected.
    if not wait_for(lambda: shows_row(frame, table, start + 3, seconds) and
                    seconds_of(time_shown(frame)) >= first + 2, 30):
        fault("after a jump to the end, Space does not play the row selected (selected %s, time %r)" % (
            list(t.getSelectedRows()), time_shown(frame)))
        return False
    type_key(KEY_SPACE)
    if not wait_for(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Play"), 30):
        fault("after a jump to the end, Space again: not paused")
        return False
    return True


def position_steps_back(frame):
    """Paused on the focused Position, the keys and the assistive Decrease that
    lower the value move the picture back, a second (a group of pictures) at
    a time as the shown time tells; Page Down repeated reaches the row's start.
    A single step from a picture lands on the first camera's key frame, where
    the time may stay: the steps go in pairs. Leaves the row paused at its
    start, the keyboard on Position."""
    table = focus_list(frame)
    if table is None:
        return
    t = table.queryTable()
    rows = list(t.getSelectedRows())
    if len(rows) != 1:
        fault("position steps back: rows %r selected" % rows)
        return
    start = seconds_of(t.getAccessibleAt(rows[0], 0).name)
    if tab_until(frame, "Position") is None:
        return
    slider = focused_control(frame)
    key_left, key_page_up = 0xff51, 0xff55

    def shown():
        return seconds_of(time_shown(frame))

    def page_up(times):
        """A second on at each Page Up; False when the time stays."""
        for i in range(times):
            before = shown()
            type_key(key_page_up)
            if not wait_for(lambda: shown() is not None and shown() > before, 30):
                fault("Page Up %d on Position: the time stays at %r" % (i + 1, time_shown(frame)))
                return False
        return True

    type_key(KEY_HOME)
    if not wait_for(lambda: shown() == start, 30):
        fault("Home on Position: time %r, not the row's start" % time_shown(frame))
        return
    if not page_up(4):
        return

    def decrease():
        act(slider, ("decrease",))
    steps = (("Page Down", [lambda: type_key(KEY_PAGE_DOWN)]),
             ("Left, Left", [lambda: type_key(key_left)] * 2),
             ("Down, Down", [lambda: type_key(KEY_DOWN)] * 2),
             ("the assistive Decrease twice", [decrease] * 2))
    for name, presses in steps:
        before, value = shown(), slider.queryValue().currentValue
        for press_once in presses:
            press_once()
            if not wait_for(lambda: slider.queryValue().currentValue < value, 30):
                fault("%s on Position: the value stays at %r" % (name, value))
                return
            value = slider.queryValue().currentValue
        if not wait_for(lambda: shown() is not None and shown() < before, 30):
            fault("%s on Position: the picture does not go back (time %r, value %r)" % (
                name, time_shown(frame), slider.queryValue().currentValue))
            return

    # Page Down repeated from a few seconds in reaches the row's start.
    if not page_up(3):
        return
    for _ in range(8):
        if shown() == start:
            break
        before = shown()
        type_key(KEY_PAGE_DOWN)
        if not wait_for(lambda: shown() is not None and shown() < before, 30):
            fault("Page Down on Position: the time stays at %r" % time_shown(frame))
            return
    if shown() != start:
        fault("Page Down repeated does not reach the row's start (time %r)" % time_shown(frame))


def main():
    viewer_out = sys.argv[1]
    frame = wait_for(main_frame)
    if frame is None:
        fault("no main window")
        return 1

    # The application holds its windows on screen, no hidden ones.
    a = app()
    for i in range(a.childCount if a is not None else 0):
        try:
            w = a.getChildAtIndex(i)
            if w is not None and (w.name == "Offscreen" or not showing(w)):
                fault("a window not on screen in the tree: %r" % w.name)
        except Exception:
            continue

    # The time text: read as it shows, once a recording is open.
    def time_label():
        label = find(frame, pyatspi.ROLE_LABEL, test=lambda n: n.description == "Time of the shown picture")
        return label if label is not None and re.fullmatch(r"\d\d:\d\d:\d\d", label.name) else None
    if wait_for(time_label, 30) is None:
        shown = find(frame, pyatspi.ROLE_LABEL, test=lambda n: n.description == "Time of the shown picture")
        fault("time text not read as shown (hh:mm:ss): %r" % (shown.name if shown else None))

    # Every button is found by the text it shows, or its short name.
    names = ["Folder...", "CH", "Single", "Both", "Export", "Settings", "Play", "Previous", "Next",
             "Sound on", "Maximize"]
    buttons = {}
    for name in names:
        b = find_button(frame, name)
        if b is None:
            fault("no button named %r" % name)
        buttons[name] = b
    for node in walk(frame):
        try:
            if node.getRole() in BUTTON_ROLES and showing(node) and not node.name:
                fault("a button without a name")
        except Exception:
            continue

    # Play follows its picture.
    if buttons["Play"] is not None:
        press(buttons["Play"])
        if not wait_for(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Pause"), 30):
            fault("Play pressed: no button named 'Pause'")
        else:
            press(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Pause"))
            # The press acts when the button's click comes, after the call
            # returned: the keys below must not overtake it.
            if not wait_for(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Play"), 30):
                fault("Pause pressed: no button named 'Play'")

    # A jump to the end while paused leaves the next rows whole.
    if not jump_to_the_end_while_paused(frame, int(sys.argv[2]) if len(sys.argv) > 2 else 4):
        return 1
    # Position steps back by keys and by the assistive Decrease.
    position_steps_back(frame)

    # The keyboard: Tab order, the list's keys, full screen.
    keyboard_list_and_full_screen(frame, int(sys.argv[2]) if len(sys.argv) > 2 else 4,
                                  sys.argv[3] if len(sys.argv) > 3 else None)
    keyboard_tab_order(frame)
    keyboard_map_menu_bar(frame)

    # The map's texts and buttons are part of the main window, and work.
    show_map = wait_for(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Show map", showing), 30)
    if show_map is None:
        fault("no 'Show map' button under the main window")
    else:
        if show_map.description != "Switch the map on":
            fault("'Show map' explained as %r" % show_map.description)
        # Up from the button to the main window, each node its parent's child at its index.
        node, steps = show_map, 0
        while node is not None and steps < 40 and not (node.getRole() == pyatspi.ROLE_FRAME and node.name == "odrview"):
            parent = node.parent
            if parent is None or parent.getChildAtIndex(node.getIndexInParent()) != node:
                fault("'Show map': %s is not its parent's child at its index" % node.getRoleName())
                break
            node, steps = parent, steps + 1
        if node is None or node.getRole() != pyatspi.ROLE_FRAME:
            fault("'Show map' does not lead up to the main window")
        ext = show_map.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        frame_ext = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if ext.width <= 0 or ext.height <= 0 or ext.x < frame_ext.x or ext.y < frame_ext.y or \
                ext.x + ext.width > frame_ext.x + frame_ext.width or ext.y + ext.height > frame_ext.y + frame_ext.height:
            fault("'Show map' at %s, outside the main window %s" % (
                (ext.x, ext.y, ext.width, ext.height), (frame_ext.x, frame_ext.y, frame_ext.width, frame_ext.height)))
        if not find(frame, pyatspi.ROLE_LABEL, test=lambda n: n.name == GUIDE):
            fault("the map's guide text is not under the main window")
        press(show_map)
        if not wait_for(lambda: not showing(show_map), 30):
            fault("'Show map' pressed: still shown")
    for name in ("Zoom in", "Zoom out"):
        b = find(frame, pyatspi.ROLE_PUSH_BUTTON, name)
        if b is None:
            fault("no %r button under the main window" % name)
            continue
        press(b)
        handler = "Push_ZoomIn" if name == "Zoom in" else "Push_ZoomOut"
        if not wait_for(lambda: handler in open(viewer_out, errors="replace").read(), 30):
            fault("%r pressed: no %s" % (name, handler))

    # The export dialog: its result is read as shown.
    if buttons["Export"] is not None:
        press(buttons["Export"])
        dialog = wait_for(lambda: find(app(), pyatspi.ROLE_DIALOG, test=showing), 30)
        if dialog is None:
            fault("Export pressed: no dialog")
        else:
            ok = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK")
            if ok is None:
                fault("no 'OK' in the export dialog")
            else:
                press(ok)
                result = wait_for(lambda: find(dialog, pyatspi.ROLE_LABEL,
                                               test=lambda n: n.name.startswith("Backup ")), 60)
                if result is None:
                    fault("export result not read")
                else:
                    # As shown: the result and the saved file's path.
                    if not re.fullmatch(r"Backup done\.\n/.+\.png", result.name):
                        fault("export result read %r" % result.name)
                done = wait_for(lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Done"), 30)
                if done is None:
                    fault("no 'Done' in the export dialog")
                else:
                    press(done)

    check_dialogs_through_actions()
    keyboard_menu_bar(frame)
    focus_told_where_the_keyboard_is(frame, int(sys.argv[2]) if len(sys.argv) > 2 else 4)
    keyboard_settings_load(frame)
    keyboard_folder_typed(frame)
    return 1 if faults else 0


# ---------------------------------------------------------------------------
# The export dialog and the settings window worked through their
# accessibility actions, as a screen reader does (its toggle sends no click).

def act(node, names):
    """Runs the first action of node whose name is one of names (any case)."""
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in names:
            action.doAction(i)
            return True
    fault("%s %r has no action %s" % (node.getRoleName(), node.name, "/".join(names)))
    return False


def mean_colour(png):
    """The picture's mean red, green and blue (ffmpeg scales it to one pixel)."""
    import subprocess
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", png, "-vf", "scale=1:1:flags=area",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=False).stdout
    return tuple(out[:3]) if len(out) >= 3 else None


def showing_dialog():
    return find(app(), pyatspi.ROLE_DIALOG, test=showing)


NAME_CHANGES = []


def on_name_change(event):
    try:
        NAME_CHANGES.append(event.source.name)
    except Exception:
        pass


def pump_events():
    """Delivers the accessibility events that have arrived; always False."""
    from gi.repository import GLib
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)
    return False


def check_dialogs_through_actions():
    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
    frame = main_frame()
    export = find(frame, pyatspi.ROLE_PUSH_BUTTON, "Export") if frame else None
    if export is None:
        fault("no 'Export' button for the export through actions")
    else:
        wait_for(lambda: showing_dialog() is None, 30)
        press(export)
        dialog = wait_for(showing_dialog, 30)
        channel1 = wait_for(lambda: find(dialog, pyatspi.ROLE_RADIO_BUTTON, "Channel 1"), 30) if dialog else None
        if channel1 is None:
            fault("no 'Channel 1' choice in the export dialog")
        else:
            act(channel1, ("toggle", "press", "click"))
            if not wait_for(lambda: channel1.getState().contains(pyatspi.STATE_CHECKED), 30):
                fault("'Channel 1' toggled: not checked")
            ok = wait_for(lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK"), 30)
            if ok is None:
                fault("no 'OK' in the export dialog for the export through actions")
                return
            act(ok, ("press", "click"))
            result = wait_for(lambda: find(dialog, pyatspi.ROLE_LABEL, test=lambda n: n.name.startswith("Backup ")), 60)
            path = result.name.split("\n", 1)[1] if result is not None and "\n" in result.name else None
            if path is None or not re.fullmatch(r"/.+/CH1_[0-9_]+\.png", path):
                fault("Channel 1 chosen through its action exported %r" % (result.name if result else None))
            else:
                colour = mean_colour(path)
                # The rear camera's picture is blue-ish, the front camera's red-ish.
                if colour is None or not colour[2] > colour[0] + 40:
                    fault("the Channel 1 still is not the rear camera's picture: mean colour %r" % (colour,))
            done = wait_for(lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Done"), 30)
            if done is None:
                fault("no 'Done' after the export through actions")
            else:
                # The result reaches a screen reader: the keyboard is on Done,
                # which carries it, and the result line said that it changed.
                if not wait_for(lambda: done.getState().contains(pyatspi.STATE_FOCUSED), 30):
                    fault("the keyboard is not on 'Done' after the export")
                if result is not None and done.description != result.name:
                    fault("'Done' does not carry the result: %r" % done.description)
                if result is not None and not wait_for(lambda: pump_events() or result.name in NAME_CHANGES, 30):
                    fault("no name change told of the result %r (heard %r)" % (result.name, NAME_CHANGES[-3:]))
                act(done, ("press", "click"))

    # No choice box of the settings window is named by its value: each is
    # named by its label, on every tab.
    settings = find(frame, pyatspi.ROLE_PUSH_BUTTON, "Settings") if frame else None
    if settings is None:
        fault("no 'Settings' button")
        return
    wait_for(lambda: showing_dialog() is None, 30)
    press(settings)
    dialog = wait_for(lambda: find(app(), pyatspi.ROLE_DIALOG, "Settings", showing), 30)
    if dialog is None:
        fault("Settings pressed: no settings window")
        return
    tabs = [n for n in walk(dialog) if n.getRole() == pyatspi.ROLE_PAGE_TAB]
    if len(tabs) < 5:
        fault("the settings window shows %d page tabs" % len(tabs))
    boxes = 0
    for tab in tabs:
        act(tab, ("press", "click"))
        if not wait_for(lambda: tab.getState().contains(pyatspi.STATE_SELECTED), 30):
            fault("page tab %r pressed: not selected" % tab.name)
        for node in walk(dialog):
            try:
                if node.getRole() != pyatspi.ROLE_COMBO_BOX or not showing(node):
                    continue
                boxes += 1
                entries = [n.name for n in walk(node) if n is not node and n.getRole() in
                           (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_MENU_ITEM)]
                if not node.name or node.name in entries or re.fullmatch(r"[0-9 ]+", node.name):
                    fault("on tab %r a choice box is named %r (its entries: %s)" % (tab.name, node.name, entries[:5]))
            except Exception:
                continue
    if boxes < 9:
        fault("only %d choice boxes found in the settings window" % boxes)
    cancel = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Cancel")
    if cancel is not None:
        act(cancel, ("press", "click"))


# ---------------------------------------------------------------------------
# Alt and the menu bar: Esc leaves it as in any Qt program, playback goes on.

KEY_ALT = 0xffe9


def menu_bar_has_keyboard(frame):
    bar = find(frame, pyatspi.ROLE_MENU_BAR)
    if bar is None:
        return False
    return any(n.getState().contains(pyatspi.STATE_FOCUSED) for n in walk(bar))


def keyboard_menu_bar(frame):
    """While a row plays, Alt gives the keyboard to the menu bar; Esc there
    gives it back to the list without stopping playback, and Tab then moves
    on to Previous."""
    wait_for(lambda: showing_dialog() is None, 30)
    table = focus_list(frame)
    if table is None:
        return
    type_key(KEY_SPACE)
    if not wait_for(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Pause"), 30):
        fault("menu bar: Space in the list does not play")
        return
    type_key(KEY_ALT)
    if not wait_for(lambda: menu_bar_has_keyboard(frame), 30):
        f = focused_control(frame)
        fault("Alt: the menu bar does not get the keyboard (it is on %r)" % (f.name if f is not None else None))
        return
    type_key(KEY_ESC)
    if not wait_for(lambda: table.getState().contains(pyatspi.STATE_FOCUSED) and not menu_bar_has_keyboard(frame), 30):
        f = focused_control(frame)
        fault("Esc in the menu bar: the keyboard is not back in the list (on %r)" % (f.name if f is not None else None))
        return
    shown = time_shown(frame)
    if find(frame, pyatspi.ROLE_PUSH_BUTTON, "Pause") is None or not wait_for(lambda: time_shown(frame) != shown, 30):
        fault("Esc in the menu bar stopped playback (time stays %r)" % shown)
    type_key(KEY_TAB)
    if not wait_for(lambda: (lambda n: n is not None and n.name == "Previous")(focused_control(frame)), 30):
        f = focused_control(frame)
        fault("after the menu bar, Tab from the list reaches %r, not 'Previous'" % (f.name if f is not None else None))
    pause = find(frame, pyatspi.ROLE_PUSH_BUTTON, "Pause")
    if pause is not None:
        press(pause)
        wait_for(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Play"), 30)


# ---------------------------------------------------------------------------
# Focus is told only where the keyboard is: with the keyboard on Next, a row
# change (Space on it, playback running into the next row, also while the
# menu bar has the keyboard) is told as a selection change, not as focus on
# the list.

FOCUS_EVENTS = []  # (role, name, gained) as a screen reader hears them


def on_focus(event):
    try:
        gained = event.type.startswith("focus") or event.detail1 == 1
        FOCUS_EVENTS.append((event.source.getRoleName(), event.source.name, gained))
    except Exception:
        pass


def selected_row(table):
    rows = list(table.queryTable().getSelectedRows())
    return rows[0] if rows else None


def in_the_list(role, name):
    return role in ("table cell", "table") or name == "Recordings"


def focus_told_where_the_keyboard_is(frame, seconds):
    pyatspi.Registry.registerEventListener(on_focus, "focus:", "object:state-changed:focused")
    wait_for(lambda: showing_dialog() is None, 30)
    table = find(frame, pyatspi.ROLE_TABLE, "Recordings")
    play = find(frame, pyatspi.ROLE_PUSH_BUTTON, "Play")
    position = find(frame, pyatspi.ROLE_SLIDER, "Position")
    nxt = find(frame, pyatspi.ROLE_PUSH_BUTTON, "Next")
    if None in (table, play, position, nxt):
        fault("focus on Next: no list, Play, Position or Next (paused?)")
        return
    # The keyboard to Next, until the listener hears it go there (the viewer
    # learns of a new listener over the bus, a moment after it registered).
    heard = False
    for _ in range(10):
        for node in (position, nxt):
            node.queryComponent().grabFocus()
            wait_for(lambda: node.getState().contains(pyatspi.STATE_FOCUSED), 30)
        if wait_for(lambda: pump_events() or ("push button", "Next", True) in FOCUS_EVENTS, 3):
            heard = True
            break
    if not heard:
        fault("focus on Next: the listener hears no focus event (heard %r)" % FOCUS_EVENTS[-4:])
        return

    def row_changes(step, change, keyboard_on):
        """change() makes the row change; no focus is told in the list, and
        the keyboard stays on keyboard_on()."""
        before = selected_row(table)
        del FOCUS_EVENTS[:]
        change()
        if not wait_for(lambda: selected_row(table) not in (before, None), 4 * seconds + 30):
            fault("%s: the row does not change (stays %r)" % (step, before))
            return
        # The events of the change came before the answer that shows it.
        pump_events()
        told = [e for e in FOCUS_EVENTS if e[2] and in_the_list(e[0], e[1])]
        if told:
            fault("%s: focus told in the list where the keyboard is not: %r" % (step, told))
        if not keyboard_on():
            f = focused_control(frame)
            fault("%s: the keyboard left for %r" % (step, f.name if f is not None else None))

    on_next = lambda: nxt.getState().contains(pyatspi.STATE_FOCUSED)
    row_changes("Space on Next", lambda: type_key(KEY_SPACE), on_next)
    row_changes("playing into the next row with the keyboard on Next", lambda: press(play), on_next)
    type_key(KEY_ALT)
    if not wait_for(lambda: menu_bar_has_keyboard(frame), 30):
        fault("focus on Next: Alt does not give the menu bar the keyboard")
    else:
        row_changes("playing into the next row with the keyboard in the menu bar", lambda: None,
                    lambda: menu_bar_has_keyboard(frame))
        type_key(KEY_ESC)
        wait_for(lambda: not menu_bar_has_keyboard(frame), 30)
    pause = find(frame, pyatspi.ROLE_PUSH_BUTTON, "Pause")
    if pause is not None:
        press(pause)
        wait_for(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Play"), 30)
    pyatspi.Registry.deregisterEventListener(on_focus, "focus:", "object:state-changed:focused")


# ---------------------------------------------------------------------------
# Settings -> Load... from the keyboard: once the chooser closes (cancelled,
# or a file typed in and Return), the settings window is active with the
# keyboard on Load..., where Tab moves on.

KEY_RETURN = 0xff0d


def through_chooser(find_chooser, typed, end, what):
    """Space on the focused button opens a chooser (find_chooser() finds it
    while it is shown); typed, when given, is typed into its field once that
    has the keyboard, and end (Esc or Return) closes it. True once it is
    gone; what names the step in faults."""
    type_key(KEY_SPACE)
    chooser = wait_for(find_chooser, 30)
    if chooser is None:
        fault("%s: Space opens no chooser" % what)
        return False
    if not wait_for(lambda: chooser.getState().contains(pyatspi.STATE_ACTIVE), 30):
        fault("%s: the chooser comes up without the keyboard" % what)
    if typed and not type_into(chooser, typed, "%s: the text typed into the chooser" % what):
        return False
    type_key(end)
    if not wait_for(lambda: find_chooser() is None, 30):
        fault("%s: the chooser stays" % what)
        return False
    return True


def settings_window():
    return find(app(), pyatspi.ROLE_DIALOG, "Settings", showing)


def back_on_load(dialog, load):
    return dialog.getState().contains(pyatspi.STATE_ACTIVE) and load.getState().contains(pyatspi.STATE_FOCUSED)


def keyboard_settings_load(frame):
    import os
    folder = os.path.join(os.path.expanduser("~"), "Documents", "keyboard-load")
    os.makedirs(folder, exist_ok=True)
    chosen = os.path.join(folder, "system.cfg")
    with open(chosen, "w") as f:
        f.write("[GLOBAL]\r\nOVERSPEED=77\r\n")
    wait_for(lambda: showing_dialog() is None, 30)
    settings = find(frame, pyatspi.ROLE_PUSH_BUTTON, "Settings")
    if settings is None:
        fault("no 'Settings' button for Load... from the keyboard")
        return
    press(settings)
    dialog = wait_for(settings_window, 30)
    load = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Load...") if dialog is not None else None
    if load is None:
        fault("Settings pressed: no settings window with 'Load...'")
        return
    if not wait_for(lambda: dialog.getState().contains(pyatspi.STATE_ACTIVE), 30):
        fault("the settings window comes up without the keyboard")
        return
    load.queryComponent().grabFocus()
    if not wait_for(lambda: back_on_load(dialog, load), 30):
        fault("the keyboard does not go to 'Load...'")
        return
    for how, typed, end in (("cancelled", None, KEY_ESC), ("a file typed, then Return", chosen, KEY_RETURN)):
        if not through_chooser(lambda: find(app(), pyatspi.ROLE_DIALOG, "Choose system.cfg", showing), typed, end,
                               "Load..., %s" % how):
            return
        if not wait_for(lambda: back_on_load(dialog, load), 30):
            f = next((n for n in walk(app()) if n.getState().contains(pyatspi.STATE_FOCUSED)), None)
            fault("%s: the settings window is not active with the keyboard on 'Load...' (focused: %r, active: %s)" % (
                how, f.name if f is not None else None, dialog.getState().contains(pyatspi.STATE_ACTIVE)))
            return
    path = find(dialog, pyatspi.ROLE_TEXT, "Settings file")
    if path is None or not wait_for(lambda: path.queryText().getText(0, -1) == chosen, 30):
        fault("the chosen file is not loaded (the path reads %r)" % (path.queryText().getText(0, -1) if path else None))
    type_key(KEY_TAB)
    if not wait_for(lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Default",
                                 lambda n: n.getState().contains(pyatspi.STATE_FOCUSED)), 30):
        fault("Tab from 'Load...' does not reach 'Default'")
    cancel = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Cancel")
    if cancel is not None:
        act(cancel, ("press", "click"))


# ---------------------------------------------------------------------------
# The map's buttons and the menu bar: Alt gives the keyboard to the menu bar;
# Esc there, or a menu opened with Down and closed with Esc and then Esc,
# gives it back to the map's button that had it, where Tab moves on and
# Shift+Tab comes back; playback goes on meanwhile.

KEY_SHIFT_TAB = 0xfe20  # ISO_Left_Tab: Tab with Shift


def has_keyboard(frame, name):
    f = focused_control(frame)
    return f is not None and f.name == name


def menu_shown(frame):
    """A menu of the menu bar is open (a pop-up window, listed under its
    item of the menu bar)."""
    bar = find(frame, pyatspi.ROLE_MENU_BAR)
    return bar is not None and find(bar, pyatspi.ROLE_POPUP_MENU, test=showing) is not None


def set_playing(frame, on):
    """Play (Pause) pressed through its action, which leaves the keyboard
    where it is; True once the other button shows."""
    have, want = ("Play", "Pause") if on else ("Pause", "Play")
    button = find(frame, pyatspi.ROLE_PUSH_BUTTON, have)
    if button is not None:
        press(button)
    return bool(wait_for(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, want), 30))


def menu_bar_and_back(frame, name, keys):
    """From the button name while playing, Alt and then keys ("Down" or
    "Esc"): the keyboard is back on name, playback goes on, Tab moves on and
    Shift+Tab comes back."""
    what = "%s: Alt, %s" % (name, ", ".join(keys))
    if not set_playing(frame, True):
        fault("%s: Play pressed: not playing" % what)
        return False
    type_key(KEY_ALT)
    if not wait_for(lambda: menu_bar_has_keyboard(frame), 30):
        f = focused_control(frame)
        fault("%s: Alt does not give the menu bar the keyboard (it is on %r)" % (what, f.name if f is not None else None))
        return False
    for key in keys:
        if key == "Down":
            type_key(KEY_DOWN)
            if not wait_for(lambda: menu_shown(frame), 30):
                fault("%s: Down in the menu bar opens no menu" % what)
                return False
        elif menu_shown(frame):
            type_key(KEY_ESC)
            if not wait_for(lambda: not menu_shown(frame) and menu_bar_has_keyboard(frame), 30):
                fault("%s: Esc in the menu does not close it back to the menu bar" % what)
                return False
        else:
            type_key(KEY_ESC)
    if not wait_for(lambda: has_keyboard(frame, name) and not menu_bar_has_keyboard(frame), 30):
        f = focused_control(frame)
        fault("%s: the keyboard is not back on %r (it is on %r, the menu bar has it: %s)" % (
            what, name, f.name if f is not None else None, menu_bar_has_keyboard(frame)))
        return False
    if find(frame, pyatspi.ROLE_PUSH_BUTTON, "Pause") is None:
        fault("%s: playback stopped" % what)
    if not set_playing(frame, False):
        fault("%s: Pause pressed: still playing" % what)
    type_key(KEY_TAB)
    if not wait_for(lambda: (lambda f: f is not None and f.name != name)(focused_control(frame)), 30):
        fault("%s: Tab does not move the keyboard on from %r" % (what, name))
        return False
    type_key(KEY_SHIFT_TAB)
    if not wait_for(lambda: has_keyboard(frame, name), 30):
        f = focused_control(frame)
        fault("%s: Shift+Tab does not come back to %r (the keyboard is on %r)" % (
            what, name, f.name if f is not None else None))
        return False
    return True


def keyboard_map_menu_bar(frame):
    """Each of the map's buttons, reached by Tab from the list, in turn."""
    wait_for(lambda: showing_dialog() is None, 30)
    if focus_list(frame) is None or tab_until(frame, "Show map") is None:
        return
    for name, after in (("Show map", "Zoom out"), ("Zoom out", "Zoom in"), ("Zoom in", None)):
        for keys in (("Esc",), ("Down", "Esc", "Esc")):
            if not menu_bar_and_back(frame, name, keys):
                set_playing(frame, False)
                return
        if after is not None:
            type_key(KEY_TAB)
            if not wait_for(lambda: has_keyboard(frame, after), 30):
                f = focused_control(frame)
                fault("Tab from %r reaches %r, not %r" % (name, f.name if f is not None else None, after))
                return


# ---------------------------------------------------------------------------
# Folder... from the keyboard, given it by the assistive SetFocus action: once
# its chooser closes (cancelled, or a card's path typed and Return), the main
# window is active with the keyboard on Folder..., where Tab moves on to the
# list; a card typed is the one listed.

def folder_in_use(frame):
    field = find(frame, pyatspi.ROLE_TEXT, "Folder in use")
    return field.queryText().getText(0, -1) if field is not None else None


def back_on_folder(frame, folder):
    return frame.getState().contains(pyatspi.STATE_ACTIVE) and folder.getState().contains(pyatspi.STATE_FOCUSED)


def keyboard_folder_typed(frame):
    """Cancelled, the second card typed, the first card typed back (so that
    later steps meet the card they began with)."""
    import os
    wait_for(lambda: showing_dialog() is None, 30)
    first = folder_in_use(frame)
    second = os.environ.get("ODR_TEST_SECOND_CARD")
    folder = find_button(frame, "Folder...")
    if not first or not second or folder is None:
        fault("Folder... from the keyboard: no button %r, folder %r, second card %r" % (
            folder.name if folder else None, first, second))
        return
    folder.queryComponent().grabFocus()
    if not wait_for(lambda: back_on_folder(frame, folder), 30):
        fault("the keyboard does not go to 'Folder...'")
        return
    for how, typed, end in (("cancelled", None, KEY_ESC), ("a card's path typed, then Return", second, KEY_RETURN),
                            ("the first card's path typed, then Return", first, KEY_RETURN)):
        shown = typed or folder_in_use(frame)
        if not through_chooser(showing_dialog, typed, end, "Folder..., %s" % how):
            return
        if not wait_for(lambda: back_on_folder(frame, folder), 30):
            f = next((n for n in walk(app()) if n.getState().contains(pyatspi.STATE_FOCUSED)), None)
            fault("Folder..., %s: the window is not active with the keyboard on 'Folder...' (focused: %r, "
                  "active: %s)" % (how, f.name if f is not None else None, frame.getState().contains(pyatspi.STATE_ACTIVE)))
            return
        if not wait_for(lambda: folder_in_use(frame) == shown, 30):
            fault("Folder..., %s: the folder in use is %r, not %r" % (how, folder_in_use(frame), shown))
        type_key(KEY_TAB)
        if not wait_for(lambda: has_keyboard(frame, "Recordings"), 30):
            f = focused_control(frame)
            fault("Folder..., %s: Tab reaches %r, not the list" % (how, f.name if f is not None else None))
            return
        type_key(KEY_SHIFT_TAB)
        if not wait_for(lambda: back_on_folder(frame, folder), 30):
            fault("Folder..., %s: Shift+Tab from the list does not come back to 'Folder...'" % how)
            return


if __name__ == "__main__":
    sys.exit(main())
