#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The whole viewer on a generated card whose recording stores a password: a
# wrong and then the right password are typed into its popup over AT-SPI (as
# a screen reader would), the picture must come, and neither password, nor the
# stored one's hexadecimal form, may appear in anything the viewer printed.
#   viewer_output_test.sh ODRVIEW ODRGEN TYPE_PASSWORD_PY
set -euo pipefail
odrview="$1"; odrgen="$2"; typer="$3"
[ -n "${DISPLAY:-}" ] || { echo "needs a display (run under xvfb-run)"; exit 1; }

work="$(mktemp -d /tmp/odrview-pwout.XXXXXX)"
trap 'rm -rf "$work"' EXIT
right='Zq7-secret-ODR'
wrong='Zq7-wrong-ODR'
"$odrgen" card "$work/card" --data 1 --event 0 --cams 1 --seconds 2 --width 320 --height 240 \
  --user kim --password "$right" >/dev/null
mkdir -p "$work/home"

cat > "$work/session.sh" <<SESSION
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 ODRVIEW_EXIT_AFTER_FIRST_PICTURE=1
"$odrview" "$work/card" >"$work/out.txt" 2>"$work/err.txt" &
pid=\$!
typed=0
/usr/bin/python3 "$typer" "$wrong" "$right" || typed=\$?
for _ in \$(seq 1 600); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
kill \$pid 2>/dev/null || true
rc=0; wait \$pid || rc=\$?
echo "typer \$typed viewer \$rc" > "$work/result.txt"
SESSION
dbus-run-session -- bash "$work/session.sh" 2>/dev/null
cat "$work/result.txt"

fail=0
grep -q "typer 0 viewer 0" "$work/result.txt" || { echo "FAIL: popup not answered or viewer failed"; fail=1; }
grep -q "first picture drawn" "$work/out.txt" || { echo "FAIL: no picture after the right password"; fail=1; }
hex="$(printf '%s' "$right" | od -An -tx1 | tr -d ' \n')"
for secret in "$right" "$wrong" "$hex"; do
  if grep -qiF -- "$secret" "$work/out.txt" "$work/err.txt"; then
    echo "FAIL: the viewer printed a password ($secret form)"
    grep -niF -- "$secret" "$work/out.txt" "$work/err.txt" | head -5
    fail=1
  fi
done
[ "$fail" -eq 0 ] && echo "viewer output holds no password ($(wc -l < "$work/out.txt") + $(wc -l < "$work/err.txt") lines)"
exit "$fail"
