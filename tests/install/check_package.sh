#!/usr/bin/env bash
# Checks a built Debian package of odrview: its contents (dpkg-deb -c), its
# control fields and maintainer scripts, and lintian (errors fail the check;
# warnings are listed).
#   check_package.sh PACKAGE.deb
set -euo pipefail
deb="$1"
fail=0
failed() { echo "FAIL: $*"; fail=1; }

contents="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
for f in ./usr/bin/odrview ./usr/share/odrview/ ./usr/share/applications/odrview.desktop \
         ./usr/share/mime/packages/odrview.xml ./usr/share/icons/hicolor/48x48/apps/odrview.png \
         ./usr/share/icons/hicolor/64x64/apps/odrview.png ./usr/share/icons/hicolor/128x128/apps/odrview.png \
         ./usr/share/icons/hicolor/scalable/apps/odrview.svg ./usr/share/doc/odrview/copyright \
         ./usr/share/doc/odrview/changelog.gz; do
  grep -qxF "$f" <<<"$contents" || failed "not in the package: $f"
done
if grep -E 'test|bench|odrgen|odrlist|\.a$|\.h$' <<<"$contents" | grep -v '^./usr/share/odrview/' ; then
  failed "tests, tools or development files in the package"
fi

depends="$(dpkg-deb -f "$deb" Depends)"
for d in libqt6widgets6 libavcodec libc6 libpulse0 qt6-qpa-plugins; do
  grep -q "$d" <<<"$depends" || failed "Depends lacks $d: $depends"
done
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
dpkg-deb -e "$deb" "$tmp/control"
for s in postinst postrm; do
  grep -q update-desktop-database "$tmp/control/$s" && grep -q update-mime-database "$tmp/control/$s" \
    || failed "$s does not refresh the desktop and MIME caches"
done

lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.txt" 2>&1 || true
echo "lintian:"
sed 's/^/  /' "$tmp/lintian.txt"
grep -q '^E: ' "$tmp/lintian.txt" && failed "lintian reports errors"
[ "$fail" -eq 0 ] && echo "package $(basename "$deb") checked"
exit "$fail"
