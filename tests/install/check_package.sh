#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks a built Debian package of odrview: its contents (dpkg-deb -c), its
# control fields and maintainer scripts, its manual page, and lintian (errors
# and any tag about the manual page fail the check; other warnings are listed).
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
         ./usr/share/doc/odrview/changelog.gz ./usr/share/man/man1/odrview.1.gz; do
  grep -qxF "$f" <<<"$contents" || failed "not in the package: $f"
done
if grep -E 'test|bench|odrgen|odrlist|\.a$|\.h$' <<<"$contents" | grep -v '^./usr/share/odrview/' ; then
  failed "tests, tools or development files in the package"
fi

depends="$(dpkg-deb -f "$deb" Depends)"
for d in libqt6widgets6 libavcodec libc6 libpulse0 qt6-qpa-plugins qt6-translations-l10n; do
  grep -q "$d" <<<"$depends" || failed "Depends lacks $d: $depends"
done
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
dpkg-deb -e "$deb" "$tmp/control"

# The licence: GPL-3.0-or-later for the project's files, Leaflet's BSD text
# kept; the maintainer is the project, at an address that cannot be mistaken
# for a real one.
maintainer="$(dpkg-deb -f "$deb" Maintainer)"
[ "$maintainer" = "odrview maintainers <odrview-maintainers@odrview.invalid>" ] \
  || failed "Maintainer is not the project: $maintainer"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/odrview/copyright >"$tmp/copyright"
awk '/^Files: \*$/ {f=1; next} f && /^License:/ {print; exit}' "$tmp/copyright" | grep -qx 'License: GPL-3.0+' \
  || failed "the copyright file does not give the project's files GPL-3.0+"
grep -qF '/usr/share/common-licenses/GPL-3' "$tmp/copyright" || failed "the copyright file does not point at GPL-3"
grep -qx 'License: BSD-2-clause' "$tmp/copyright" || failed "Leaflet's BSD-2-clause text is gone"
if grep -qi 'all rights reserved by\|licence is chosen\|unreleased' "$tmp/copyright"; then
  failed "the copyright file still reserves all rights"
fi
# The manual page: man renders it without a warning (the check lintian makes).
if dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/odrview.1.gz >"$tmp/odrview.1.gz"; then
  man_warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$tmp/odrview.1.gz" 2>&1 >/dev/null)" || failed "man cannot render the manual page"
  [ -z "$man_warnings" ] || failed "the manual page renders with warnings: $man_warnings"
fi

# The maintainer scripts refresh both caches after install and removal (run
# here with stand-ins for the two commands that record their calls).
mkdir -p "$tmp/bin"
for c in update-desktop-database update-mime-database; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$c" "$tmp/calls" >"$tmp/bin/$c"
  chmod +x "$tmp/bin/$c"
done
for run in "postinst configure" "postrm remove" "postrm purge" "postrm upgrade"; do
  set -- $run
  : >"$tmp/calls"
  PATH="$tmp/bin:$PATH" sh "$tmp/control/$1" "$2" || failed "$run failed"
  if [ "$2" = upgrade ]; then
    [ ! -s "$tmp/calls" ] || failed "$run refreshed the caches"
  else
    grep -qx "update-desktop-database -q /usr/share/applications" "$tmp/calls" \
      && grep -qx "update-mime-database /usr/share/mime" "$tmp/calls" \
      || failed "$run does not refresh the desktop and MIME caches"
  fi
done

lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.txt" 2>&1 || true
echo "lintian:"
sed 's/^/  /' "$tmp/lintian.txt"
grep -q '^E: ' "$tmp/lintian.txt" && failed "lintian reports errors"
# No warning about the manual page: missing, not rendered cleanly, badly named.
grep -E '^[EWI]: .*(no-manual-page|manpage|groff-message|whatis)' "$tmp/lintian.txt" \
  && failed "lintian finds fault with the manual page"
[ "$fail" -eq 0 ] && echo "package $(basename "$deb") checked"
exit "$fail"
