# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts. odr_install_deps LIST... installs the Debian packages
# of scripts/packages/LIST.txt that are not installed yet:
#   run       building and running the viewer (scripts/run)
#   package   the Debian package (scripts/package, with run)
#   bench     the benchmarks (scripts/bench, with run)
#   test      the tests (scripts/test, with all of the above)
# It says in a few lines what it does and how far it is; apt's own output goes
# to a log that is shown (its end) only when the install fails.
odr_install_deps() {
  local dir list p
  dir="$(dirname "${BASH_SOURCE[0]}")/packages"
  local missing=()
  for list in "$@"; do
    while read -r p; do
      p="${p%%#*}"; p="${p//[[:space:]]/}"
      [ -n "$p" ] || continue
      if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$p")
      fi
    done < "$dir/$list.txt"
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  local log t0=$SECONDS
  log="$(mktemp "${TMPDIR:-/tmp}/odrview-apt.XXXXXX")"
  echo "Installing ${#missing[@]} missing Debian packages (lists: $*) and what they need: ${missing[*]}"
  echo "  updating the package lists (apt-get update)..."
  if ! odr_apt "$log" "fetching the package lists" update; then
    odr_apt_failed "$log"; return 1
  fi
  # What the install takes, from apt's own summary (nothing is fetched).
  local plan
  plan="$("${as_root[@]}" env LC_ALL=C apt-get install --no-install-recommends --assume-no "${missing[@]}" 2>&1)" || true
  printf '%s\n' "$plan" | grep -E '^E: |newly installed|^Need to get|^After this operation' | sed 's/^/  /' || true
  if ! odr_apt "$log" "downloading" install -y --no-install-recommends "${missing[@]}"; then
    odr_apt_failed "$log"; return 1
  fi
  rm -f "$log"
  echo "  installed in $(( (SECONDS - t0) / 60 )) min $(( (SECONDS - t0) % 60 )) s"
}

# odr_apt LOG LABEL ARGS...: apt-get ARGS with its output appended to LOG and
# its progress (APT::Status-Fd) shown as a few lines: LABEL for the downloads,
# "installing" for dpkg. On a terminal one line per stage, rewritten in place.
odr_apt() {
  local log="$1" label="$2"; shift 2
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  local tty=0
  [ -t 1 ] && tty=1
  # sudo closes every descriptor above 2: the status descriptor is opened
  # inside, on the pipe, and apt's output goes to stderr, which this shell
  # (not root: root may not open another user's file in /tmp) sends to the log.
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C \
    sh -c 'exec "$@" 3>&1 1>&2' sh \
    apt-get -q -o APT::Status-Fd=3 -o Dpkg::Use-Pty=0 "$@" 2>>"$log" |
    awk -F: -v tty="$tty" -v dl="$label" '
      function show(stage, pct,   step) {
        if (tty) {
          if (stage != cur) { if (cur != "") printf "\n"; cur = stage; last = -1 }
          if (pct != last) { printf "\r  %s: %d%%", stage, pct; fflush(); last = pct }
          return
        }
        step = int(pct / 25) * 25
        if (stage != cur) { cur = stage; last = -1 }
        if (step != last) { printf "  %s: %d%%\n", stage, step; fflush(); last = step }
      }
      $1 == "dlstatus" { show(dl, int($3)) }
      $1 == "pmstatus" { show("installing", int($3)) }
      $1 == "pmerror"  { if (tty && cur != "") printf "\n"; cur = ""; print "  error: " $2 ": " $4 }
      END { if (tty && cur != "") printf "\r  %s: done\n", cur }'
  return "${PIPESTATUS[0]}"
}

odr_apt_failed() {
  echo "The install failed; the end of apt's output (all of it in $1):"
  tail -n 30 "$1" | sed 's/^/  /'
}
