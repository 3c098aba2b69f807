#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The whole viewer over the accessibility bus, as a screen reader and a voice-
# control user meet it, under a window manager: on a generated card,
# read_controls.py finds the buttons by the texts they show, the time by the
# time shown, the keyboard (Tab from the list through the player's controls to
# the map, Export opened with Space, the list's keys, full screen and back),
# the map's buttons under the main window (and presses them), and the export
# result.
#   accessibility_test.sh ODRVIEW ODRGEN READ_CONTROLS_PY
set -euo pipefail
odrview="$1"; odrgen="$2"; reader="$3"
[ -n "${DISPLAY:-}" ] || { echo "needs a display (run under xvfb-run)"; exit 1; }

work="$(mktemp -d /tmp/odrview-a11y.XXXXXX)"
trap 'rm -rf "$work"' EXIT
seconds=8
"$odrgen" card "$work/card" --data 2 --event 0 --cams 2 --seconds "$seconds" --width 320 --height 240 >/dev/null
"$odrgen" card "$work/card2" --data 1 --event 0 --cams 1 --seconds 2 --width 320 --height 240 >/dev/null
mkdir -p "$work/home/Documents"

cat > "$work/session.sh" <<SESSION
unset LC_ALL LC_MESSAGES LANGUAGE
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LANG=en_US.UTF-8
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export ODR_TEST_SECOND_CARD="$work/card2"  # typed into the folder chooser
# The toolkit logs the mouse presses the viewer receives: the reader tells by
# them a double click the window system did not pass on whole.
export QT_LOGGING_RULES="\${QT_LOGGING_RULES:+\$QT_LOGGING_RULES;}qt.qpa.input.events=true"
"$odrview" "$work/card" >"$work/out.txt" 2>"$work/err.txt" &
pid=\$!
rc=0
/usr/bin/python3 "$reader" "$work/out.txt" "$seconds" "$work/err.txt" || rc=\$?
kill \$pid 2>/dev/null || true
wait \$pid 2>/dev/null || true
echo "\$rc" >"$work/result.txt"
SESSION
# Under a window manager, as on a desktop: the window gets the keyboard when it opens.
dbus-run-session -- "$(dirname "$0")/../../scripts/with-openbox" bash "$work/session.sh" 2>"$work/session.err" || true
rc="$(cat "$work/result.txt" 2>/dev/null || echo none)"
if [ "$rc" != 0 ]; then
  echo "FAIL: read_controls ended with $rc"
  grep -v dbus-daemon "$work/session.err" | tail -20
  grep -v '^qt\.qpa\.input' "$work/err.txt" | tail -20
  echo "--- the viewer's log, last lines:"
  tail -60 "$work/out.txt"
  exit 1
fi
echo "controls read over AT-SPI: names, time, map, export result, export and settings through their actions"
