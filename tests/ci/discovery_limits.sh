#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every test program of the build has a generous time to list its test cases
# (a sanitizer build on a busy machine needs more than CMake's 5 s; past the
# limit ctest runs no test at all).
#   discovery_limits.sh BUILD_DIR LIMIT
set -euo pipefail
build="$1"; limit="$2"
fail=0; seen=0
while IFS= read -r -d '' f; do
  while read -r t; do
    seen=$((seen + 1))
    if [ "$t" -lt "$limit" ]; then
      echo "FAIL: ${f#"$build"/} gives its program $t s to list its tests (less than $limit s)"
      fail=1
    fi
  done < <(sed -n 's/.*TEST_DISCOVERY_TIMEOUT[^0-9]*\([0-9][0-9]*\).*/\1/p' "$f")
done < <(find "$build" -name '*_include.cmake' -print0)
[ "$seen" -gt 0 ] || { echo "FAIL: no test listing found under $build"; exit 1; }
[ "$fail" -eq 0 ] && echo "$seen test programs, each with at least $limit s to list its tests"
exit "$fail"
