#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command beside a sound server of its own: "null" starts a private
# PulseAudio with a null sink as the default device (and one silent stream, so
# the sink does not stall new streams); "none" makes sure no server is reachable.
# Each run has its own server, so parallel tests never hear each other.
set -u
mode="$1"; shift
rt="$(mktemp -d /tmp/odrview-snd.XXXXXX)"
chmod 700 "$rt"
export XDG_RUNTIME_DIR="$rt" PULSE_RUNTIME_PATH="$rt/pulse"
unset PULSE_SERVER
pulse_pid=""; pacat_pid=""
cleanup() {
  [ -n "$pacat_pid" ] && kill "$pacat_pid" 2>/dev/null && wait "$pacat_pid" 2>/dev/null
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  rm -rf "$rt"
}
trap cleanup EXIT
if [ "$mode" = none ]; then
  export PULSE_SERVER="unix:$rt/no-such-server"
  printf 'autospawn = no\n' > "$rt/client.conf"
  export PULSE_CLIENTCONFIG="$rt/client.conf"
else
  cat > "$rt/ci.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=null
set-default-sink null
PA
  # Not on the session bus: parallel servers would clash over its name there.
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY pulseaudio -n -F "$rt/ci.pa" --exit-idle-time=-1 --daemonize=no >"$rt/pulse.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 1 300); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  if ! pactl info >/dev/null 2>&1; then
    echo "with_pulse.sh: PulseAudio did not start"; cat "$rt/pulse.log"; exit 1
  fi
  # A test may stop and continue its own server to play a stalled one.
  export ODR_PULSE_PID="$pulse_pid"
  pacat -p --latency-msec=20 /dev/zero >/dev/null 2>&1 &
  pacat_pid=$!
  for _ in $(seq 1 600); do [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && break; sleep 0.05; done
fi
"$@"
rc=$?
exit $rc
