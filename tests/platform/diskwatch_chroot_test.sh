#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: diskwatch_chroot_test.sh PLATFORM_TESTS
# The real mount-table test inside a chroot, as in a build chroot: "/" is no
# mount point there, so "/" cannot be made private. With /dev (and so
# /dev/shm) mounted in the chroot the test still makes its mount and passes
# (where its folders lie on a block device); without it, it skips and says
# why. Needs root and mount namespaces; exits
# 77 (skipped) without them.
set -u
prog="$1"
if [ "$(id -u)" -ne 0 ] || ! unshare -m sh -c 'mount --make-rprivate /' 2>/dev/null; then
  echo "no mount namespace here, or already in a chroot"; exit 77
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/odrview-chroot.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
# chroot_run WITH_DEV LOG: runs the test in a fresh chroot of its own mount
# namespace (nothing reaches the system's); the chroot's / and /tmp are plain
# folders.
chroot_run() {
  local root
  root="$(mktemp -d "$work/root.XXXXXX")"
  unshare -m bash -c '
    set -e
    root="$1"; with_dev="$2"; prog="$3"
    mount --make-rprivate /
    dirs="usr lib lib64 lib32 libx32 bin sbin etc proc sys"
    [ "$with_dev" = 1 ] && dirs="$dirs dev"
    for d in $dirs; do
      [ -e "/$d" ] || continue
      if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$root/$d"; else mkdir -p "$root/$d"; mount --rbind "/$d" "$root/$d"; fi
    done
    mkdir -p "$root/$(dirname "$prog")" "$root/tmp"
    chmod 1777 "$root/tmp"
    mount --bind "$(dirname "$prog")" "$root/$(dirname "$prog")"
    exec chroot "$root" env TMPDIR=/tmp QT_QPA_PLATFORM=offscreen "$prog" --gtest_filter=DiskWatch.RealMountTableChangeIsNoticed
  ' bash "$root" "$1" "$prog" >"$2" 2>&1
}
rc=0
chroot_run 1 "$work/with_dev.log" || true
# It passes there, unless the folders it can mount on lie on no block device
# (an overlay or tmpfs root, as in a chroot made that way): then it skips and
# says so.
if ! grep -q '^\[  PASSED  \] 1 test' "$work/with_dev.log" &&
   ! { grep -q 'is not on a block device here' "$work/with_dev.log" &&
       grep -q '^\[  SKIPPED \] 1 test' "$work/with_dev.log"; }; then
  echo "--- chroot with /dev: the test neither passed nor skipped for want of a block device"
  grep -v Fontconfig "$work/with_dev.log"; rc=1
fi
chroot_run 0 "$work/without_dev.log" || true
if ! grep -q 'is no mount point here' "$work/without_dev.log" ||
   ! grep -q '^\[  SKIPPED \] 1 test' "$work/without_dev.log"; then
  echo "--- chroot without /dev: the test did not skip with its reason"; grep -v Fontconfig "$work/without_dev.log"; rc=1
fi
[ "$rc" -eq 0 ] && echo "in a chroot with /dev: $(grep -o -m1 'PASSED\|not on a block device here' "$work/with_dev.log"); without it: skipped with its reason"
exit "$rc"
