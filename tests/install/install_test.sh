#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installed viewer: installs the build into a temporary DESTDIR, checks the
# installed layout, then starts the installed program under the display from a
# folder outside the source and build trees, on a generated card there, with
# LANG=ko_KR.UTF-8: the first picture must be drawn and the window's controls
# must carry their Korean texts (read over AT-SPI).
#   install_test.sh BUILD_DIR ODRGEN FIND_NAMES_PY
set -euo pipefail
build="$(realpath "$1")"; odrgen="$(realpath "$2")"; finder="$(realpath "$3")"
[ -n "${DISPLAY:-}" ] || { echo "needs a display (run under xvfb-run)"; exit 1; }

work="$(mktemp -d /tmp/odrview-install.XXXXXX)"
trap 'rm -rf "$work"' EXIT
dest="$work/root"
prefix=/usr
DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" >"$work/install.log"
usr="$dest$prefix"
fail=0
failed() { echo "FAIL: $*"; fail=1; }

for f in bin/odrview share/applications/odrview.desktop share/mime/packages/odrview.xml \
         share/icons/hicolor/48x48/apps/odrview.png share/icons/hicolor/64x64/apps/odrview.png \
         share/icons/hicolor/128x128/apps/odrview.png share/icons/hicolor/scalable/apps/odrview.svg \
         share/doc/odrview/copyright share/doc/odrview/changelog.gz share/man/man1/odrview.1.gz; do
  [ -f "$usr/$f" ] || failed "not installed: $f"
done
[ -d "$usr/share/odrview" ] || failed "no data folder share/odrview"
[ -x "$usr/bin/odrview" ] || failed "bin/odrview is not executable"
# The program alone: no tests, benchmarks, tools, libraries or headers.
extra="$(cd "$usr" && find . -type f ! -path './share/*' ! -path ./bin/odrview)"
[ -z "$extra" ] || failed "installed besides the program: $extra"
grep -qx 'Exec=odrview %f' "$usr/share/applications/odrview.desktop" || failed "desktop entry does not pass %f"
grep -q 'glob pattern="\*.odr"' "$usr/share/mime/packages/odrview.xml" || failed "MIME type without *.odr"
for size in 48 64 128; do
  got="$(/usr/bin/python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' \
        "$usr/share/icons/hicolor/${size}x${size}/apps/odrview.png")"
  [ "$got" = "${size}x${size}" ] || failed "icon ${size}x${size} is $got"
done
grep -q '<svg' "$usr/share/icons/hicolor/scalable/apps/odrview.svg" || failed "scalable icon is no SVG"

# A card and a home folder outside the source and build trees.
"$odrgen" card "$work/card" --data 1 --event 0 --cams 1 --seconds 2 --width 320 --height 240 >/dev/null
mkdir -p "$work/home"
cd "$work"
korean=(env -u LC_ALL -u LC_MESSAGES -u LANGUAGE HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
        LANG=ko_KR.UTF-8)

# 1. The first picture is drawn; the program ran from the installed folder.
rc=0
"${korean[@]}" ODRVIEW_EXIT_AFTER_FIRST_PICTURE=1 timeout 90 "$usr/bin/odrview" "$work/card" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
[ "$rc" -eq 0 ] || failed "installed viewer ended with $rc"
grep -q "first picture drawn" "$work/out.txt" || failed "no first picture"
grep -q "bundlePath : $usr/bin" "$work/err.txt" || failed "not run from $usr/bin"

# 2. Korean texts: the folder, export and settings buttons as a screen reader reads them.
cat >"$work/session.sh" <<SESSION
${korean[*]} QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$usr/bin/odrview" "$work/card" >"$work/out2.txt" 2>"$work/err2.txt" &
pid=\$!
found=0
/usr/bin/python3 "$finder" 60 "폴더..." "내보내기" "설정" "이전" "다음" || found=\$?
kill \$pid 2>/dev/null || true
wait \$pid 2>/dev/null || true
echo "\$found" >"$work/found.txt"
SESSION
dbus-run-session -- bash "$work/session.sh" 2>"$work/session.err" || true
[ "$(cat "$work/found.txt" 2>/dev/null)" = 0 ] || {
  failed "Korean texts not shown"
  grep -v dbus-daemon "$work/session.err" | tail -5
  echo "--- the viewer's error output:"; tail -30 "$work/err2.txt"
}

if [ "$fail" -ne 0 ]; then
  tail -20 "$work/err.txt"
  exit 1
fi
echo "installed viewer: layout, first picture and Korean texts checked"
