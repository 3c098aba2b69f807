#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: own_display.sh PROGRAM [ARGS...]
# Runs a window test program on an X display of its own: a fresh Xvfb for
# each test process (ctest runs one per test case). Window tests run side by
# side then never take each other's keyboard focus, nor wait in one X server's
# queue behind two dozen others. Xvfb picks a free display number itself
# (-displayfd), so any number of these start at once without a race.
# With ODR_TEST_WM=openbox (scripts/with-openbox sets it) the display gets the
# openbox window manager, as on a desktop. ODR_TEST_DISPLAY=shared, or a
# machine without Xvfb, runs the program on the current display instead.
# Listing the tests needs no display. Exits with the program's status.
set -u
for a in "$@"; do
  [ "$a" = "--gtest_list_tests" ] && exec "$@"
done
if [ "${ODR_TEST_DISPLAY:-own}" = shared ] || ! command -v Xvfb >/dev/null 2>&1; then
  exec "$@"
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="$(mktemp -d "${TMPDIR:-/tmp}/odrview-display.XXXXXX")" || exit 1
xpid=""
cleanup() {
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$dir/displayfd" >"$dir/xvfb.log" 2>&1 &
xpid=$!
number=""
read -r number < "$dir/displayfd"
if [ -z "$number" ]; then
  echo "own_display.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY

rc=0
if [ "${ODR_TEST_WM:-}" = openbox ]; then
  "$here/../scripts/with-openbox" "$@" || rc=$?
else
  "$@" || rc=$?
fi
exit "$rc"
