#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The whole viewer opening what its command line names, or what a second
# launch hands over to it: a card whose folder name is not UTF-8 (and, handed
# over, its recording whose name is not UTF-8 either), and recordings in
# folders whose names merely end in "data" or "event". Each must bring the
# first picture; the viewer quits once it is drawn.
#   open_argument_test.sh ODRVIEW ODRGEN
set -euo pipefail
odrview="$1"; odrgen="$2"
[ -n "${DISPLAY:-}" ] || { echo "needs a display (run under xvfb-run)"; exit 1; }

work="$(mktemp -d /tmp/odrview-openarg.XXXXXX)"
viewer=""
cleanup() {
  if [ -n "$viewer" ]; then kill "$viewer" 2>/dev/null || true; wait "$viewer" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

gen() { "$odrgen" card "$1" --data 1 --event 0 --cams 1 --seconds 2 --width 320 --height 240 >/dev/null; }
card="$work/card$(printf '\377\376')"
gen "$card"
bad="$card/data/bad$(printf '\377')x.odr"
mv "$card"/data/*.odr "$bad"
for folder in mydata prevent; do
  gen "$work/gen-$folder"
  mkdir -p "$work/$folder"
  mv "$work/gen-$folder"/data/*.odr "$work/$folder/b.odr"
done

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" ODRVIEW_EXIT_AFTER_FIRST_PICTURE=1
export ODRVIEW_INSTANCE_NAME="$work/requests"
mkdir -p "$HOME"
fail=0
# Waits (at most limit tenths of a second) for a process to end; its status.
wait_end() {
  local pid="$1" limit="$2" rc=0
  for _ in $(seq 1 "$limit"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" || rc=$?
  return "$rc"
}
check_run() {  # name, out file, rc, expected scan line
  local name="$1" out="$2" rc="$3" scan="$4" bad=0
  [ "$rc" -eq 0 ] || { echo "FAIL: $name: viewer ended with $rc"; bad=1; }
  grep -q "first picture drawn" "$out" || { echo "FAIL: $name: no picture"; bad=1; }
  grep -qF -- "scan dir : $scan" "$out" || { echo "FAIL: $name: no 'scan dir : $scan'"; bad=1; }
  if grep -q "cfs_load open failed\|Failed to play" "$out" "$out.err"; then
    echo "FAIL: $name: the recording did not open"; bad=1
  fi
  if [ "$bad" -ne 0 ]; then
    grep -a "scan dir\|failed\|!!!!" "$out" | head -5
    fail=1
  fi
}

# 1. The card's folder as the argument.
rc=0
(cd "$work" && exec "$odrview" -- "$card") >"$work/arg.out" 2>"$work/arg.out.err" &
viewer=$!
wait_end "$viewer" 900 || rc=$?
viewer=""
check_run "argument: card folder" "$work/arg.out" "$rc" "$card/"

# 2. A recording relative to the current folder, in a folder named mydata.
rc=0
(cd "$work" && exec "$odrview" mydata/b.odr) >"$work/rel.out" 2>"$work/rel.out.err" &
viewer=$!
wait_end "$viewer" 900 || rc=$?
viewer=""
check_run "argument: mydata/b.odr" "$work/rel.out" "$rc" "$work/mydata"

# 3. and 4. Handed over by a second launch to a viewer that runs without a root.
for path in "$bad" "$work/prevent/b.odr"; do
  case "$path" in
    "$bad") scan="$card/" ;;
    *) scan="$work/prevent" ;;
  esac
  rm -f "$work/hand.out" "$work/hand.out.err" "$ODRVIEW_INSTANCE_NAME"
  "$odrview" >"$work/hand.out" 2>"$work/hand.out.err" &
  viewer=$!
  for _ in $(seq 1 600); do [ -S "$ODRVIEW_INSTANCE_NAME" ] && break; sleep 0.1; done
  second=0
  "$odrview" "$path" >"$work/second.out" 2>&1 || second=$?
  grep -q "handed to the viewer already running" "$work/second.out" ||
    { echo "FAIL: hand-over: the second launch did not hand its path over ($second)"; fail=1; }
  rc=0
  wait_end "$viewer" 900 || rc=$?
  viewer=""
  check_run "hand-over: $(basename "$(dirname "$path")")/$(basename "$path")" "$work/hand.out" "$rc" "$scan"
done

[ "$fail" -eq 0 ] && echo "every argument and hand-over opened and showed its first picture"
exit "$fail"
